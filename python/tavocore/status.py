"""Status values of the status word, as include/tavocore.h numbers them, and
the exceptions that carry them."""

STATUS = {
    "ApiSuccess": 512,
    "ApiFailed": 513,
    "ApiNullParam": 514,
    "ApiUnsupportedFunction": 515,
    "ApiNoActiveDriver": 516,
    "ApiConfigAccessFailed": 517,
    "ApiInvalidDeviceInfo": 518,
    "ApiInvalidDriverVersion": 519,
    "ApiInvalidOffset": 520,
    "ApiInvalidData": 521,
    "ApiInvalidSize": 522,
    "ApiInvalidAddress": 523,
    "ApiInvalidAccessType": 524,
    "ApiInvalidIndex": 525,
    "ApiInvalidPowerState": 526,
    "ApiInvalidIopSpace": 527,
    "ApiInvalidHandle": 528,
    "ApiInvalidPciSpace": 529,
    "ApiInvalidBusIndex": 530,
    "ApiInsufficientResources": 531,
    "ApiWaitTimeout": 532,
    "ApiWaitCanceled": 533,
    "ApiDmaChannelUnavailable": 534,
    "ApiDmaChannelInvalid": 535,
    "ApiDmaDone": 536,
    "ApiDmaPaused": 537,
    "ApiDmaInProgress": 538,
    "ApiDmaCommandInvalid": 539,
    "ApiDmaInvalidChannelPriority": 540,
    "ApiDmaSglPagesGetError": 541,
    "ApiDmaSglPagesLockError": 542,
    "ApiMuFifoEmpty": 543,
    "ApiMuFifoFull": 544,
    "ApiPowerDown": 545,
    "ApiHSNotSupported": 546,
    "ApiVPDNotSupported": 547,
    "ApiDeviceInUse": 548,
    "ApiDmaNotReady": 549,
    "ApiInvalidBoardNumber": 550,
    "ApiInvalidDMANumWords": 551,
}

STATUS_NAMES = {value: name for name, value in STATUS.items()}
globals().update(STATUS)


def status_name(status):
    """"ApiInvalidDeviceInfo" for 518; a number outside the table as such."""
    return STATUS_NAMES.get(status, "status %d" % status)


class TavoError(Exception):
    """A tavocore call failed: `.status` is the number the status word got
    (or the status of the refusal), `.name` its name, `.call` the export."""

    def __init__(self, status, call=None, detail=None):
        self.status = status
        self.name = status_name(status) if isinstance(status, int) else str(status)
        self.call = call
        text = "%s (%d)" % (self.name, status) if isinstance(status, int) else self.name
        if call:
            text = "%s: %s" % (call, text)
        if detail:
            text = "%s: %s" % (text, detail)
        super().__init__(text)


class DataLost(TavoError):
    """The board made scans that never reached the program.

    `.scans` is the best estimate, `.tolerance` its plus or minus (the loss
    lies within scans +- tolerance), `.seconds` the seconds of the run (1 =
    the first) in which scans are known to have been lost, and `.data` what
    did arrive (acquire: every scan received; a stream has handed its blocks
    out already and leaves it None)."""

    def __init__(self, scans, tolerance, seconds=(), data=None):
        self.scans = scans
        self.tolerance = tolerance
        self.seconds = list(seconds)
        self.data = data
        Exception.__init__(self, "%.0f scans +-%.0f never reached the program" % (scans, tolerance))
        self.status = None
        self.name = "DataLost"
        self.call = None
