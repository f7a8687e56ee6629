// Windows implementation of starting and watching programs: CreateProcessW,
// WaitForSingleObject and the process's exit code.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cwctype>

#include "platform/win32/wide.h"

namespace platform {

namespace {

// One argument quoted the way the C runtime's command-line parser reads it back:
// backslashes are literal except before a quote, where they are doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  // Environment names are case-insensitive on Windows.
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The child's environment block: ours, minus the removed and replaced variables,
// plus the set ones. Built as a copy so the launcher's own environment stays as it is.
std::wstring childEnvironment(const ProcessOptions& options) {
  std::vector<std::wstring> removed;
  for (const std::string& name : options.removeVariables) {
    removed.push_back(win::toWide(name));
  }
  std::vector<std::pair<std::wstring, std::wstring>> set;
  for (const auto& [name, value] : options.setVariables) {
    set.emplace_back(win::toWide(name), win::toWide(value));
    removed.push_back(set.back().first);
  }
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      std::wstring entry(e);
      // Entries such as "=C:=C:\x" (the per-drive folders) start with '='.
      size_t equals = entry.find(L'=', 1);
      std::wstring name = entry.substr(0, equals);
      bool drop = std::any_of(removed.begin(), removed.end(), [&](const std::wstring& r) { return sameName(r, name); });
      if (!drop) {
        entries.push_back(std::move(entry));
      }
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : set) {
    entries.push_back(name + L"=" + value);
  }
  // Windows expects the block sorted by name, case-insensitively.
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring blockText;
  for (const std::wstring& e : entries) {
    blockText += e;
    blockText.push_back(L'\0');
  }
  blockText.push_back(L'\0');
  if (entries.empty()) {
    blockText.push_back(L'\0');
  }
  return blockText;
}

}  // namespace

void Process::finish(const ProcessEnd& end) {
  end_ = end;
  if (handle_ != 0) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  id_ = 0;
  handle_ = 0;
}

namespace {

ProcessEnd endOf(HANDLE process) {
  ProcessEnd end;
  DWORD code = 0;
  if (GetExitCodeProcess(process, &code)) {
    end.known = true;
    end.code = int(code);
  }
  return end;
}

}  // namespace

bool Process::running() {
  if (id_ == 0) {
    return false;
  }
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  DWORD r = WaitForSingleObject(process, 0);
  if (r == WAIT_TIMEOUT) {
    return true;
  }
  finish(r == WAIT_OBJECT_0 ? endOf(process) : ProcessEnd{});
  return false;
}

bool Process::wait(int timeoutMs) {
  if (id_ == 0) {
    return true;
  }
  HANDLE process = reinterpret_cast<HANDLE>(handle_);
  DWORD r = WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
  if (r == WAIT_TIMEOUT) {
    return false;
  }
  finish(r == WAIT_OBJECT_0 ? endOf(process) : ProcessEnd{});
  return true;
}

void Process::release() {
  if (id_ == 0) {
    return;
  }
  // Closing our handle leaves the program running; Windows forgets it once it ends.
  if (handle_ != 0) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
  id_ = 0;
  handle_ = 0;
}

bool startProcess(const ProcessOptions& options, Process& out, int& error) {
  error = 0;
  if (options.program.empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  std::wstring program = win::widePath(options.program);
  std::wstring commandLine;
  appendQuoted(commandLine, program);
  for (const std::string& arg : options.arguments) {
    commandLine.push_back(L' ');
    appendQuoted(commandLine, win::toWide(arg));
  }
  std::wstring environment = childEnvironment(options);
  std::wstring folder = win::widePath(options.folder);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  // No inherited handles: the child gets none of our files or sockets.
  BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &info);
  if (!ok) {
    error = int(GetLastError());
    return false;
  }
  CloseHandle(info.hThread);
  out.release();
  out.id_ = int64_t(info.dwProcessId);
  out.handle_ = reinterpret_cast<intptr_t>(info.hProcess);
  out.end_ = ProcessEnd{};
  return true;
}

void onStopRequest(void (*handler)(int)) {
  // The C runtime's signal() is all Windows has; it raises SIGINT for Ctrl-C.
  (void)std::signal(SIGINT, handler);  // fails only for a bad signal number
  (void)std::signal(SIGTERM, handler);
}

std::string systemName() { return "Windows"; }

std::string systemErrorText(int error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  while (!message.empty() && (std::iswspace(message.back()) || message.back() == L'.')) {
    message.pop_back();
  }
  return win::toUtf8(message);
}

}  // namespace platform
