"""Loads the tavocore shared library once and declares its 21 exports.

Where it comes from, first found wins:
  1. the path in the environment variable TAVOCORE_LIBRARY;
  2. the install tree this package belongs to (<prefix>/lib beside
     <prefix>/lib/python3/dist-packages/tavocore, as cmake --install and the
     .deb lay it out);
  3. the system's loader, by name.
"""
import ctypes
import os
import sys

from .records import NotifyRecord, PhysMemDesc

if sys.platform == "win32":
    _NAMES = ("tavocore.dll",)
else:
    # The versioned name is the one a host application loads; the plain name
    # is what a build tree without a SONAME holds.
    _NAMES = ("libtavocore.so.1", "libtavocore.so")

_library = None

_c_status_p = ctypes.POINTER(ctypes.c_int32)
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32

# name: (restype, argtypes), in the header's order.
_EXPORTS = {
    "Tavo_FindBoards": (_u32, [ctypes.c_char_p, _c_status_p]),
    "Tavo_Get_Handle": (_i32, [_c_status_p, _u32]),
    "Tavo_Close_Handle": (_i32, [_u32, _c_status_p]),
    "Tavo_Read_Local32": (_u32, [_u32, _c_status_p, _u32]),
    "Tavo_Write_Local32": (_i32, [_u32, _c_status_p, _u32, _u32]),
    "Tavo_Initialize": (_i32, [_u32, _c_status_p]),
    "Tavo_Set_Input_Mode": (_i32, [_u32, _c_status_p, _u32]),
    "Tavo_Set_Output_Mode": (_i32, [_u32, _c_status_p, _u32]),
    "Tavo_Clear_Input_Buffer": (_i32, [_u32, _c_status_p]),
    "Tavo_Clear_Output_Buffer": (_i32, [_u32, _c_status_p]),
    "Tavo_EnableInterrupt": (_u32, [_u32, _u32, _i32, _c_status_p]),
    "Tavo_DisableInterrupt": (None, [_u32, _u32, _i32, _c_status_p]),
    "Tavo_Register_Interrupt_Notify": (_i32, [_u32, ctypes.POINTER(NotifyRecord), _u32, _i32, _c_status_p]),
    "Tavo_Cancel_Interrupt_Notify": (_i32, [_u32, ctypes.POINTER(NotifyRecord), _c_status_p]),
    "Tavo_Autocal": (_u32, [_u32, _c_status_p]),
    "Tavo_Open_DMA_Channel": (_i32, [_u32, _u32, _c_status_p]),
    "Tavo_Close_DMA_Channel": (_i32, [_u32, _u32, _c_status_p]),
    # The word arrays go as plain addresses: a numpy array's, without making
    # a ctypes object for every transfer.
    "Tavo_DMA_TO_Buffer": (_u32, [_u32, _u32, _u32, ctypes.c_void_p, _c_status_p]),
    "Tavo_DMA_FROM_Buffer": (_u32, [_u32, _u32, _u32, ctypes.c_void_p, _c_status_p]),
    "Tavo_Get_Physical_Memory": (_u32, [_u32, ctypes.POINTER(PhysMemDesc), ctypes.c_uint8, _c_status_p]),
    "Tavo_Free_Physical_Memory": (_i32, [_u32, ctypes.POINTER(PhysMemDesc), _c_status_p]),
}

EXPORT_NAMES = tuple(_EXPORTS)


def _install_tree_dir():
    """The folder of the libraries in the install tree, or None."""
    try:
        from ._install import LIBRARY_DIR_FROM_PACKAGE
    except ImportError:
        LIBRARY_DIR_FROM_PACKAGE = os.path.join("..", "..", "..")
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, LIBRARY_DIR_FROM_PACKAGE))


def _candidates():
    override = os.environ.get("TAVOCORE_LIBRARY")
    if override:
        return [override]
    found = []
    tree = _install_tree_dir()
    for name in _NAMES:
        path = os.path.join(tree, name)
        if os.path.exists(path):
            found.append(path)
    return found + list(_NAMES)


def _load(path):
    # Windows: a full path also finds korvane.dll in the DLL's own folder.
    return ctypes.CDLL(path)


def library():
    """The loaded tavocore, its exports declared. OSError when none loads."""
    global _library
    if _library is not None:
        return _library
    errors = []
    for path in _candidates():
        try:
            lib = _load(path)
        except OSError as error:
            errors.append("%s: %s" % (path, error))
            continue
        for name, (restype, argtypes) in _EXPORTS.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        _library = lib
        return lib
    raise OSError("tavocore could not be loaded (set TAVOCORE_LIBRARY to its path):\n  " + "\n  ".join(errors))
