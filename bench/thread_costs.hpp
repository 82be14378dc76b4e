#pragma once
// What a group of this process's threads spent, counted by the kernel: context switches (voluntary
// and not, from /proc/self/task/<tid>/status) and, where the machine lets a process count its own
// instructions, user-space instructions retired. Both hold whatever else the machine runs, which is
// why the press figures are given in them beside the wall-clock ratios.
//
// A server's threads are the ones that appeared while it was being built: take own_threads()
// before and after, and count the difference.
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::bench {

// The ids of this process's threads right now, in order.
inline std::vector<pid_t> own_threads() {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  std::sort(threads.begin(), threads.end());
  return threads;
}

// The threads of `after` that are not in `before` (both in order).
inline std::vector<pid_t> threads_since(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::vector<pid_t> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

// The machine's load average over the last minute; negative when it cannot be read.
inline double load_average() {
  std::ifstream file("/proc/loadavg");
  double one = -1;
  if (!(file >> one)) return -1;
  return one;
}

struct ThreadCost {
  // A voluntary switch is a thread going to sleep for want of work (and so, mostly, another thread
  // woken to take work over); an involuntary one is the machine's other load taking the processor.
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
  std::uint64_t instructions = 0;  // zero where they are not counted
  // Time on a processor, kernel included (/proc/self/task/<tid>/schedstat; zero where it is not kept).
  std::uint64_t cpu_ns = 0;
  std::uint64_t switches() const { return voluntary + involuntary; }
  ThreadCost since(const ThreadCost& before) const {
    return {voluntary - before.voluntary, involuntary - before.involuntary, instructions - before.instructions,
            cpu_ns - before.cpu_ns};
  }
  ThreadCost& operator+=(const ThreadCost& more) {
    voluntary += more.voluntary;
    involuntary += more.involuntary;
    instructions += more.instructions;
    cpu_ns += more.cpu_ns;
    return *this;
  }
};

class ThreadCosts {
 public:
  explicit ThreadCosts(std::vector<pid_t> threads) : threads_(std::move(threads)) {
    for (const pid_t thread : threads_) {
      perf_event_attr attr{};
      attr.type = PERF_TYPE_HARDWARE;
      attr.size = sizeof(attr);
      attr.config = PERF_COUNT_HW_INSTRUCTIONS;
      // A process may count its own user-space work without privileges (perf_event_paranoid <= 2).
      attr.exclude_kernel = 1;
      attr.exclude_hv = 1;
      const long fd = ::syscall(SYS_perf_event_open, &attr, thread, -1, -1, 0);
      if (fd < 0) {
        unavailable_ = std::string("perf_event_open: ") + std::strerror(errno);
        close_counters();
        break;
      }
      counters_.push_back(static_cast<int>(fd));
    }
    if (threads_.empty()) unavailable_ = "no threads to count";
  }
  ThreadCosts(const ThreadCosts&) = delete;
  ThreadCosts& operator=(const ThreadCosts&) = delete;
  ~ThreadCosts() { close_counters(); }

  // Why instructions are not counted; empty when they are.
  const std::string& instructions_unavailable() const { return unavailable_; }
  std::size_t threads() const { return threads_.size(); }

  // The sums so far over the threads (a thread that has ended counts no more).
  ThreadCost now() const {
    ThreadCost cost;
    for (const pid_t thread : threads_) {
      add_switches_of(thread, cost);
      add_cpu_of(thread, cost);
    }
    for (const int fd : counters_) {
      std::uint64_t count = 0;
      if (::read(fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) cost.instructions += count;
    }
    return cost;
  }

 private:
  static void add_switches_of(pid_t thread, ThreadCost& cost) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string_view name(line.data(), colon);
      if (name == "voluntary_ctxt_switches") cost.voluntary += std::stoull(line.substr(colon + 1));
      if (name == "nonvoluntary_ctxt_switches") cost.involuntary += std::stoull(line.substr(colon + 1));
    }
  }

  static void add_cpu_of(pid_t thread, ThreadCost& cost) {
    std::ifstream schedstat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    std::uint64_t on_cpu = 0;
    if (schedstat >> on_cpu) cost.cpu_ns += on_cpu;
  }

  void close_counters() {
    for (const int fd : counters_) ::close(fd);
    counters_.clear();
  }

  std::vector<pid_t> threads_;
  std::vector<int> counters_;
  std::string unavailable_;
};

}  // namespace korvel::bench
