// bench_support.h: what the benchmark programs that run korvane as a service
// share: a number from the environment, whole files written and read, and
// request names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

// The number in variable `name`, or `fallback` when it is unset or empty.
inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name of request `n`: five digits, so the 100,000th is LAN00000.REQ.
inline std::string request_name(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "LAN%05d.REQ", n % 100000);
  return name;
}

}  // namespace bench
