// Trace print: printf-style diagnostics of four kinds routed to stream, debugger (stderr), message box, window and TCP.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/strbytes.h"  // strFormat, strFormatV, filePrint belong to the same family

// Kinds.
enum : int { XDBG_INFO = 0, XDBG_WARNING = 1, XDBG_ERROR = 2, XDBG_ASSERT = 3 };

// Output bits: flags of a kind, explicit flags of XDbgPrint, first argument of XDbgInit.
enum : int {
  XDBG_OUT_STREAM = 0x01,    // the kind's stream (registry Mode "file")
  XDBG_OUT_DEBUG = 0x02,     // debugger output; standard error here ("debug", "outputdebugstr")
  XDBG_OUT_MSGBOX = 0x04,    // message box through the GUI's hook, else standard error ("msgbox")
  XDBG_OUT_WINDOW = 0x08,    // trace window through the GUI's line hook, else standard error ("window")
  XDBG_OUT_NET = 0x10,       // TCP listener, frames "XDEBUG|<length>|<text>|" ("winnet")
  XDBG_LOAD_SETTINGS = 0x20, // XDbgInit / XDbgLoadSettings only: read the registry switch
  XDBG_OUT_COLOR = 0x40,     // colours for the stream output when it is a terminal
};

// Special stream values.
#define XDBG_STREAM_XDEBUG (reinterpret_cast<FILE*>(static_cast<intptr_t>(-1)))   // append to "xdebug.txt" in the cwd
#define XDBG_STREAM_ASK (reinterpret_cast<FILE*>(static_cast<intptr_t>(-2)))      // XDbgSetFile: only ask
#define XDBG_STREAM_REGISTRY (reinterpret_cast<FILE*>(static_cast<intptr_t>(-3))) // take the stream from value File

// Printing. Messages carry their own line ends. A silent kind costs one flag test.
void XDbgInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void XDbgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void XDbgError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void XDbgInfoConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// flags -1 uses the kind's flags; explicit flags narrow or widen a kind that is on, never wake a silent one.
void XDbgPrint(int kind, int flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
void XDbgReport(int kind, int flags, const char* format, va_list args, int color) __attribute__((format(printf, 3, 0)));
// One Information line per 16 bytes: "%08lx: " address, 16 x "%02x ", then the bytes as characters.
void XDbgHexDump(const void* start, size_t length);

// Settings; each returns the previous value.
int XDbgSetFlags(int kind, int flags);      // flags -1 only asks; kind outside 0..3 gives 0
FILE* XDbgSetFile(int kind, FILE* stream);  // XDBG_STREAM_ASK only asks; kind outside 0..3 gives null
int64_t XDbgSetBufferSize(int64_t size);    // never below 1024

// Hooks see the formatted message (and may rewrite it within bufferSize); a result of 0 suppresses the message.
// Only one is asked: the extended hook when installed, else the plain one. They run outside the output lock.
using XDbgOutputHook = int (*)(int kind, int flags, char* text, int64_t bufferSize);
using XDbgOutputHookEx = int (*)(int kind, int flags, char* text, int64_t bufferSize, int color);
XDbgOutputHook XDbgSetOutputHook(XDbgOutputHook hook);
XDbgOutputHookEx XDbgSetOutputHookEx(XDbgOutputHookEx hook);

// Message box shown by the GUI (support/ has none). Answers XDBG_BOX_ABORT, _RETRY or _IGNORE; Abort ends the
// process (abort signal, then exit code 3). Without a hook the box text goes to standard error and tracing goes on.
enum : int { XDBG_BOX_ABORT = 3, XDBG_BOX_RETRY = 4, XDBG_BOX_IGNORE = 5 };
using XDbgMessageBoxHook = int (*)(const char* caption, const char* text);
XDbgMessageBoxHook XDbgSetMessageBoxHook(XDbgMessageBoxHook hook);

// XDBG_LOAD_SETTINGS in flags or XDBG_STREAM_REGISTRY: load the registry switch; otherwise set the flags and stream
// of kinds 0..2 (kind 3 keeps its own). Marks the module initialised; returns 1.
int XDbgInit(int flags, FILE* stream);
// Reads "Software\Morvat\Debug" under the local-machine hive (values Mode, File, host, port) and assigns the result.
int XDbgLoadSettings(int flags, FILE* stream);
// The UDP trace host library does not exist here; returns 1 as its callers expect.
int XDbgStartUdpHost(int a, int b, int level);

// Window I/O. There is no trace viewer window on this platform: lines go to a sink the GUI may install.
// The sink answers 1 when it took the line.
using WinioLineHook = int (*)(const char* line);
WinioLineHook winioSetLineHook(WinioLineHook hook);
// Sends a text line by line ("\n"-separated; an empty line inside is sent as " "); 1, or 0 when out of memory.
int winioSendText(void* window, const char* text);
// 1 when the installed sink took the line, else 0.
int winioSendLine(void* window, const char* line);
// No windows to message here: 0.
int winioSendMessage(const char* windowClass, unsigned message, uintptr_t wParam, intptr_t lParam);
// No trace viewer program to start here: 0.
int winioLaunch(const char* commandLine, const char* windowClass, int showCommand);
