#include "command/copy_many.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "command/transfer.h"
#include "platform/error.h"

namespace cmd {

namespace {

// Four threads already take most of what the kernel's directory locks allow.
constexpr unsigned kMaxThreads = 4;

NewCopyOutcome copy_one_new(const NewCopy& job) {
  try {
    dos::host::Status st;
    const dos::host::File in = dos::host::open_read(job.source, &st);
    std::optional<dos::host::NewFile> out = dos::host::NewFile::unnamed(job.destination);
    if (!out) return {NewCopyResult::kRedo, 0};
    pump(Source{in.handle(), false, static_cast<long long>(st.size)}, out->handle());
    if (!out->commit_new(&st.mtime)) return {NewCopyResult::kRedo, 0};
  } catch (const dos::DosError& e) {
    return {NewCopyResult::kFailed, e.number()};
  }
  return {NewCopyResult::kCopied, 0};
}

}  // namespace

// The processors this process may run on (its affinity, as a cpuset or taskset sets it).
unsigned copy_threads() { return std::clamp(dos::host::usable_processors(), 1u, kMaxThreads); }

std::vector<NewCopyOutcome> copy_new_files(const std::vector<NewCopy>& jobs, unsigned threads) {
  std::vector<NewCopyOutcome> outcomes(jobs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    while (!stop) {
      const std::size_t i = next++;
      if (i >= jobs.size()) return;
      outcomes[i] = copy_one_new(jobs[i]);
      if (outcomes[i].result == NewCopyResult::kFailed) stop = true;
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& h : helpers) h.join();
  return outcomes;
}

}  // namespace cmd
