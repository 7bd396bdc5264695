#include <windows.h>

#include <memory>

#include "agent/link/run_command.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"
#include "base/format.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto [rune, size] = decodeUtf8(text);
        if (rune == ReplacementChar && !text.starts_with("\xEF\xBF\xBD")) return false;
        text.remove_prefix(size);
    }
    return true;
}

// Console programs such as shutdown.exe write in the OEM code page when their
// output goes to a pipe.
std::string outputToUtf8(const std::string& bytes) {
    if (bytes.empty() || isValidUtf8(bytes)) return bytes;
    const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return bytes;
    std::u16string text(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide(text), n);
    return fromUtf16(text);
}

// Restricts the handles the child inherits to the ones listed, so that
// inheritable handles another thread creates meanwhile (say, the pipe of a
// second command) do not leak into this child and keep that pipe open.
class InheritList {
public:
    InheritList(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return;
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            storage_.reset();
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    // None when the system refused the list; the child then inherits every
    // inheritable handle, which is still correct, only less tidy.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<CommandOutput> runCommand(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("Starten: kein Programm angegeben");
    const std::string& program = argv.front();
    auto startError = [&](const Error& cause) { return fail(errorf("Starten von %s: %v", program, cause)); };

    auto wideProgram = toUtf16(program);
    if (!wideProgram) return startError(wideProgram.error());
    auto commandLine = toUtf16(windowsCommandLine(argv));
    if (!commandLine) return startError(commandLine.error());

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    WinHandle readEnd;
    WinHandle writeEnd;
    if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &inheritable, 0)) {
        return startError(lastWinError("CreatePipe"));
    }
    if (!SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        return startError(lastWinError("SetHandleInformation"));
    }
    WinHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input) return startError(lastWinError("CreateFileW"));

    HANDLE inherited[] = {input.get(), writeEnd.get()};
    InheritList inheritList(inherited, 2);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    // Both output streams go into the one pipe, so the text keeps its order.
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    startup.lpAttributeList = inheritList.get();
    const DWORD flags = inheritList.get() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(wide(*wideProgram), wide(*commandLine), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
        return startError(lastWinError("CreateProcessW"));
    }
    WinHandle processHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Only the child may hold the write end now, or the read below never
    // sees the end of the output.
    writeEnd.close();
    input.close();

    std::string bytes;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) break;  // ERROR_BROKEN_PIPE at the end
        bytes.append(buffer, n);
    }

    if (WaitForSingleObject(processHandle.get(), INFINITE) == WAIT_FAILED) {
        return fail(errorf("Warten auf %s: %v", program, lastWinError("WaitForSingleObject")));
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode)) {
        return fail(errorf("Warten auf %s: %v", program, lastWinError("GetExitCodeProcess")));
    }
    CommandOutput result;
    result.exitCode = static_cast<int>(exitCode);
    result.output = outputToUtf8(bytes);
    return result;
}

}  // namespace orlo
