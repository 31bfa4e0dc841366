// The Windows console backend on a console of its own: Ctrl-Break puts the
// cursor, the colours and the code page back, as ConsoleClose does, before
// the default handling would end the program. Skipped where no console can
// be had (Wine without a display gives a console whose screen buffer cannot
// be read).
#include <windows.h>

#include <gtest/gtest.h>

#include "os_console.h"

namespace {

HANDLE g_handled = nullptr;

// Registered before the program's handler, so called after it: records the
// event and keeps the test process alive.
BOOL WINAPI KeepAlive(DWORD event) {
    if (event != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(g_handled);
    return TRUE;
}

HANDLE ConsoleOutput() {
    // A console of this process's own, its screen as standard output.
    if (!AllocConsole()) {
        FreeConsole();
        AllocConsole();
    }
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return nullptr;
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(out, &info) ? out : nullptr;
}

TEST(ConsoleControl, CtrlBreakPutsTheConsoleBack) {
    HANDLE out = ConsoleOutput();
    if (out == nullptr) GTEST_SKIP() << "no console to be had";
    const WORD before = 0x1E;
    ASSERT_TRUE(SetConsoleTextAttribute(out, before));
    CONSOLE_CURSOR_INFO cursor;
    ASSERT_TRUE(GetConsoleCursorInfo(out, &cursor));
    cursor.bVisible = TRUE;
    ASSERT_TRUE(SetConsoleCursorInfo(out, &cursor));
    const UINT codePage = GetConsoleOutputCP();

    g_handled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(SetConsoleCtrlHandler(KeepAlive, TRUE));
    ConsoleOpen();
    ConsoleSetTextAttribute(12);
    ConsoleSetCursorVisible(false);
    ASSERT_FALSE(ConsoleCursorVisible());

    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
    ASSERT_EQ(WaitForSingleObject(g_handled, 10000), WAIT_OBJECT_0);

    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(info.wAttributes, before);
    ASSERT_TRUE(GetConsoleCursorInfo(out, &cursor));
    EXPECT_TRUE(cursor.bVisible);
    EXPECT_EQ(GetConsoleOutputCP(), codePage);

    ConsoleClose();
    SetConsoleCtrlHandler(KeepAlive, FALSE);
    CloseHandle(g_handled);
}

}  // namespace
