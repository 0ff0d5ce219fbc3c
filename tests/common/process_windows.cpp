/*
 * Starts a program through CreateProcessW with its standard streams redirected and gathers its
 * output and exit code. run_process turns UTF-8 arguments into one quoted UTF-16 command line and
 * hands it to run_command_line, which can also be called with a line of its own. The child gets
 * inheritable pipe ends or a file; the parent drops its copies right after the start and reads
 * until the pipes end.
 */
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>
#include <thread>

#include "common/process.hpp"

namespace kromadot::testing {

namespace {

// Throws on malformed UTF-8 instead of substituting characters. The empty string is handled first
// because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // With no output buffer the call only returns the length needed; the second call does the
    // conversion.
    const int need = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (need <= 0) throw std::runtime_error("not valid UTF-8: " + utf8);
    std::wstring out(static_cast<std::size_t>(need), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), need);
    return out;
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged:
// backslashes only escape when a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must take the quoted path, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. One backslash before a
        // quote becomes three, two for itself and one to escape the quote; before any other
        // character it stays one.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
    // it.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring upper(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return s;
}

// The parent's environment with the options' changes, as a block for
// CreateProcessW; empty when nothing changes.
std::wstring environment_block(const ProcessOptions& options) {
    if (options.set_env.empty() && options.unset_env.empty()) return {};
    std::vector<std::wstring> entries;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The system's block is a run of null-terminated strings that ends with an empty one.
        for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    // Names compare without regard to case on Windows; an entry that starts
    // with '=' (the per-drive folders) has its name after that character.
    auto remove_name = [&](const std::wstring& name) {
        // The '=' belongs to the key, so removing PATH takes out "Path=..." but leaves
        // "PATHEXT=..." alone.
        const std::wstring key = upper(name) + L'=';
        std::erase_if(entries, [&](const std::wstring& e) {
            const std::size_t eq = e.find(L'=', 1);
            return eq != std::wstring::npos && upper(e.substr(0, eq + 1)) == key;
        });
    };
    for (const auto& name : options.unset_env) remove_name(wide(name));
    for (const auto& [name, value] : options.set_env) {
        // Dropping the inherited entry first keeps a name from appearing twice in the block.
        remove_name(wide(name));
        entries.push_back(wide(name) + L'=' + wide(value));
    }
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // A further null after the last entry's own marks the end of the block.
    block += L'\0';
    return block;
}

// Sole owner of a Windows handle; copying is deleted so that no handle is closed twice.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        // Both values mean "nothing to close": CreateFileW reports failure with
        // INVALID_HANDLE_VALUE, while an unused Handle holds null.
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// A pipe whose write end the child inherits; the read end stays ours.
void make_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    // The security attributes made both ends inheritable, so the read end is taken out again here.
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
}

// Ends when ReadFile fails, which for a pipe happens once it is empty and its last write end is
// closed.
void drain(HANDLE from, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

}  // namespace

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
ProcessResult run_command_line(const std::wstring& program, std::wstring command_line, const ProcessOptions& options) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Reading from NUL gives the child an immediate end of input.
    Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    Handle out_read, out_write, err_read, err_write;
    if (options.stdout_path.empty()) {
        make_pipe(out_read, out_write);
    } else {
        out_write.h = CreateFileW(wide(options.stdout_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out_write.h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + options.stdout_path);
    }
    make_pipe(err_read, err_write);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.h;
    startup.hStdOutput = out_write.h;
    startup.hStdError = err_write.h;
    std::wstring env = environment_block(options);
    const std::wstring dir = wide(options.working_dir);
    PROCESS_INFORMATION info{};
    // Handle inheritance must be on for the three stream handles to reach the child. The Unicode
    // flag matches the UTF-16 block; a null environment or folder means the parent's own.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.empty() ? nullptr : env.data(),
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
        throw std::runtime_error("CreateProcessW failed with error " + std::to_string(GetLastError()));
    }
    Handle process(info.hProcess), thread(info.hThread);
    // Only the child may hold the write ends now, so the reads end with it.
    out_write.reset();
    err_write.reset();
    in.reset();

    ProcessResult result;
    std::thread out_reader;
    // Standard output gets a thread of its own so that the child cannot block on one full pipe
    // while the other is being read. With output sent to a file there is no read end and no
    // thread.
    if (out_read.h != nullptr) out_reader = std::thread(drain, out_read.h, std::ref(result.out));
    drain(err_read.h, result.err);
    // The thread appends to result.out, so it must have finished before the result is returned.
    if (out_reader.joinable()) out_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    result.exit_status = GetExitCodeProcess(process.h, &code) ? static_cast<int>(code) : -1;
    return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    const std::wstring wide_program = wide(program);
    std::wstring line;
    // The program's name goes first, since the child takes the first item of the command line as
    // its own name.
    append_quoted(line, wide_program);
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, wide(a));
    }
    return run_command_line(wide_program, std::move(line), options);
}

std::string system_error_text(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // parameter, hence the cast; LocalFree releases it. IGNORE_INSERTS leaves placeholders such as
    // %1 as they are.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // If no text is found, n is 0 and the message stays empty, leaving just the " (os error N)"
    // part. Otherwise the white space at the end, such as a line break, is trimmed below so that
    // the suffix follows on the same line.
    std::wstring message(text != nullptr ? text : L"", n);
    LocalFree(text);
    while (!message.empty() && std::iswspace(message.back())) message.pop_back();
    std::string utf8;
    if (!message.empty()) {
        const int size = static_cast<int>(message.size());
        utf8.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, message.data(), size, nullptr, 0, nullptr, nullptr)));
        WideCharToMultiByte(CP_UTF8, 0, message.data(), size, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    }
    return utf8 + " (os error " + std::to_string(code) + ")";
}

ProcessResult run_kromadot(const std::vector<std::string>& args, const ProcessOptions& options) {
    return run_process(KROMADOT_EXE, args, options);
}

}  // namespace kromadot::testing
