// The whole launch run inside a test program ("--role progress_launch" and
// the application's arguments), with what the test asks for in variables
// the role takes out of the environment before the launch, so the child
// never sees them:
//   PROGRESS_TEST_BLOCK_MS  each decode call waits this long first: the
//                           pace of a bundle far larger than the test's;
//   PROGRESS_TEST_FACTS     a file that gets, when the application is
//                           started, what the launch did until then (below);
//   PROGRESS_TEST_STORE     the folder that stands for the local
//                           application-data folder of a warm start;
//   PROGRESS_TEST_REFUSE    (with the facts) a library whose run-time load
//                           fails as on a system without it.
// The facts file, UTF-8, one "name=value" per line:
//   threads  threads this launch made;
//   loads    libraries it loaded at run time, each followed by ";";
//   console  what it wrote on the console, each write followed by "|";
//   erased   console cells it blanked.
#pragma once

#include <map>
#include <string>

constexpr wchar_t kBlockDelayVariable[] = L"PROGRESS_TEST_BLOCK_MS";
constexpr wchar_t kFactsVariable[] = L"PROGRESS_TEST_FACTS";
constexpr wchar_t kStoreVariable[] = L"PROGRESS_TEST_STORE";
constexpr wchar_t kRefuseVariable[] = L"PROGRESS_TEST_REFUSE";

// The facts file read back; empty when there is none (no application was
// started).
std::map<std::string, std::string> read_launch_facts(const std::wstring& path);
