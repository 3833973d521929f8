// Reader threads on pthreads, started with every signal blocked, and the
// processors this process may run on.
#include "quorv/platform/threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

bool concurrent_reads_supported() { return true; }

namespace {

// The new thread inherits the mask it is created under: every signal
// blocked, so that they reach the main thread.
bool start_thread(void (*run)(void* context), void* context, bool detached,
                  pthread_t* thread) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (detached) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct Start {
    void (*run)(void*);
    void* context;
  };
  auto* start = new Start{run, context};
  const bool started = pthread_create(
                           thread, &attributes,
                           [](void* given) -> void* {
                             const Start begin = *static_cast<Start*>(given);
                             delete static_cast<Start*>(given);
                             begin.run(begin.context);
                             return nullptr;
                           },
                           start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (!started) delete start;
  return started;
}

}  // namespace

bool start_detached_thread(void (*run)(void* context), void* context) {
  pthread_t thread;
  return start_thread(run, context, true, &thread);
}

struct JoinableThread {
  pthread_t thread;
};

JoinableThread* start_joinable_thread(void (*run)(void* context),
                                      void* context) {
  auto* started = new JoinableThread;
  if (!start_thread(run, context, false, &started->thread)) {
    delete started;
    return nullptr;
  }
  return started;
}

void wait_for_thread(JoinableThread* thread) {
  pthread_join(thread->thread, nullptr);
  delete thread;
}

void make_this_thread_background() {
  // On Linux both apply to the calling thread alone.
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, thread, 19);
#if defined(SYS_ioprio_set)
  constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS: one thread
  constexpr int kClassIdle = 3;   // IOPRIO_CLASS_IDLE
  constexpr int kClassShift = 13;
  syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(thread),
          kClassIdle << kClassShift);
#endif
}

void stop_this_thread_preempting() {
#if defined(SCHED_BATCH)
  const sched_param parameters{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
#endif
}

namespace {

// The processors in the affinity mask, 0 when it cannot be read. The set
// grows until it holds every processor the kernel knows of.
unsigned affinity_processors() {
  for (int count = 1024; count <= 1 << 20; count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int found = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return found > 0 ? static_cast<unsigned>(found) : 0;
    }
    CPU_FREE(set);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

bool read_small_file(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  char buffer[4096];
  const size_t got = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  text->assign(buffer, got);
  return true;
}

// Whole processors a quota of `quota` in every `period` grants, rounded
// up; 0 for no limit.
unsigned quota_processors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>((quota + period - 1) / period);
}

// The mount point of the cgroup hierarchy of type `type` ("cgroup2"), or of
// the version 1 hierarchy that holds controller `controller`.
bool cgroup_mount(const char* type, const char* controller,
                  std::string* point) {
  FILE* mounts = std::fopen("/proc/self/mounts", "re");
  if (mounts == nullptr) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, mounts) != nullptr) {
    char device[1024], where[2048], kind[64], options[1024];
    if (std::sscanf(line, "%1023s %2047s %63s %1023s", device, where, kind,
                    options) != 4) {
      continue;
    }
    if (std::strcmp(kind, type) != 0) continue;
    if (controller != nullptr) {
      bool listed = false;
      for (char* word = std::strtok(options, ","); word != nullptr;
           word = std::strtok(nullptr, ",")) {
        if (std::strcmp(word, controller) == 0) listed = true;
      }
      if (!listed) continue;
    }
    *point = where;
    found = true;
  }
  std::fclose(mounts);
  return found;
}

// This process's group in the hierarchy whose /proc/self/cgroup line has
// `controllers` in its second field ("" for version 2).
bool own_cgroup(const char* controllers, std::string* group) {
  std::string text;
  if (!read_small_file("/proc/self/cgroup", &text)) return false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string names = line.substr(first + 1, second - first - 1);
    bool match = names == controllers;
    if (!match && *controllers != '\0') {
      size_t at = 0;
      while (at <= names.size()) {
        size_t comma = names.find(',', at);
        if (comma == std::string::npos) comma = names.size();
        if (names.compare(at, comma - at, controllers) == 0) match = true;
        at = comma + 1;
      }
    }
    if (match) {
      *group = line.substr(second + 1);
      return true;
    }
  }
  return false;
}

// The smallest quota from the group up to the hierarchy's root: a parent's
// limit binds its children too. `limit` reads one folder's, 0 for none.
unsigned smallest_quota(const std::string& mount, std::string group,
                        unsigned (*limit)(const std::string& folder)) {
  unsigned smallest = 0;
  for (;;) {
    const unsigned here = limit(mount + group);
    if (here != 0 && (smallest == 0 || here < smallest)) smallest = here;
    if (group.empty() || group == "/") break;
    const size_t slash = group.rfind('/');
    group = slash == std::string::npos ? std::string() : group.substr(0, slash);
  }
  return smallest;
}

unsigned version2_limit(const std::string& folder) {
  std::string text;
  if (!read_small_file(folder + "/cpu.max", &text)) return 0;
  if (text.compare(0, 3, "max") == 0) return 0;
  long long quota = 0;
  long long period = 0;
  if (std::sscanf(text.c_str(), "%lld %lld", &quota, &period) != 2) return 0;
  return quota_processors(quota, period);
}

unsigned version1_limit(const std::string& folder) {
  std::string quota;
  std::string period;
  if (!read_small_file(folder + "/cpu.cfs_quota_us", &quota) ||
      !read_small_file(folder + "/cpu.cfs_period_us", &period)) {
    return 0;
  }
  return quota_processors(std::atoll(quota.c_str()),
                          std::atoll(period.c_str()));
}

// The processors the CPU quota of this process's control group grants, 0
// for none or none found.
unsigned quota_processors() {
  std::string mount;
  std::string group;
  unsigned smallest = 0;
  if (cgroup_mount("cgroup2", nullptr, &mount) && own_cgroup("", &group)) {
    smallest = smallest_quota(mount, group, version2_limit);
  }
  if (cgroup_mount("cgroup", "cpu", &mount) && own_cgroup("cpu", &group)) {
    const unsigned older = smallest_quota(mount, group, version1_limit);
    if (older != 0 && (smallest == 0 || older < smallest)) smallest = older;
  }
  return smallest;
}

}  // namespace

unsigned usable_processors() {
  unsigned usable = affinity_processors();
  if (usable == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    usable = online > 0 ? static_cast<unsigned>(online) : 1;
  }
  const unsigned granted = quota_processors();
  if (granted != 0 && granted < usable) usable = granted;
  return usable;
}

uint64_t thread_processor_wait() {
  // The second number of the thread's schedstat: its time on a run queue.
  thread_local const int schedstat =
      open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (schedstat < 0) return 0;
  char text[128];
  const ssize_t got = pread(schedstat, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
  return static_cast<uint64_t>(waiting);
}

}  // namespace platform
