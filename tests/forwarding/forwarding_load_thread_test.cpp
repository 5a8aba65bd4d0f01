// Load through one session to a real sshd: many concurrent forwarded connections, each moving
// its own bytes both ways through an echo target (SHA-256 of what came back equals that of
// what was sent), then many connect/close cycles; afterwards the process's threads, open
// descriptors and resident memory are back at their baseline.
//
// CI runs a reduced size; scripts/load-test.sh runs the full one (500 connections x 10 MiB,
// 5,000 cycles) through the same test with PELORIN_LOAD_CONNECTIONS, PELORIN_LOAD_MIB and
// PELORIN_LOAD_CYCLES.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/ResourceLimits.h"
#include "core/Tick.h"
#include "tests/forwarding/ForwardingRig.h"

using namespace pelorin;
using namespace pelorin::testing;

namespace {

long EnvOr(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

struct TUsage {
  int threads = 0;
  int fds = 0;
  long rssKiB = 0;
};

// Free memory the allocator keeps for reuse is handed back first: it is not a leak.
TUsage Measure() {
  ::malloc_trim(0);
  return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), ResidentKiB()};
}

// Polls until the thread and descriptor counts are back at `baseline` (threads end a little
// after their connection's last event); false at the deadline.
bool WaitForBaseline(const TUsage& baseline, TUsage& now) {
  const std::uint32_t start = GetTickCount();
  for (;;) {
    now = Measure();
    if (now.threads <= baseline.threads && now.fds <= baseline.fds) return true;
    if (TickDiff(start, GetTickCount()) > static_cast<std::uint32_t>(kEventWaitMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One local client: sends `total` bytes of its own stream and reads the echo back.
struct TStream {
  int fd = -1;
  std::uint64_t state = 0;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(16384);
  std::size_t chunkPos = 0, chunkLen = 0;
  long long sent = 0, received = 0;
  bool writeShut = false, done = false;
  std::unique_ptr<TSha256> sentDigest = std::make_unique<TSha256>();
  std::unique_ptr<TSha256> receivedDigest = std::make_unique<TSha256>();
};

// Drives every stream from this thread with one poll over all sockets; false on a socket
// error or when nothing has moved for the wait limit (`why` says how far each got).
// `halfway` is called once, when half of all the bytes have come back.
bool RunStreams(std::vector<TStream>& streams, long long total,
                const std::function<void()>& halfway, std::string& why) {
  long long back = 0;
  const long long all = total * static_cast<long long>(streams.size());
  bool calledHalfway = false;
  std::vector<pollfd> fds(streams.size());
  std::vector<char> buffer(65536);
  std::uint32_t lastProgress = GetTickCount();
  std::size_t remaining = streams.size();
  const auto report = [&](const std::string& what) {
    long long sentAll = 0, receivedAll = 0, leastReceived = total;
    for (const TStream& s : streams) {
      sentAll += s.sent;
      receivedAll += s.received;
      leastReceived = std::min(leastReceived, s.received);
    }
    why = what + ": " + std::to_string(streams.size() - remaining) + " of " +
          std::to_string(streams.size()) + " streams done, " + std::to_string(sentAll >> 20) +
          " MiB sent, " + std::to_string(receivedAll >> 20) + " MiB back, least back " +
          std::to_string(leastReceived) + " bytes";
    return false;
  };
  while (remaining > 0) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const TStream& s = streams[i];
      short events = 0;
      if (!s.done) events |= POLLIN;
      if (!s.writeShut) events |= POLLOUT;
      fds[i] = {s.done ? -1 : s.fd, events, 0};
    }
    const int ready = ::poll(fds.data(), fds.size(), 1000);
    if (ready < 0) return report("poll failed");
    if (ready > 0) lastProgress = GetTickCount();
    if (TickDiff(lastProgress, GetTickCount()) > static_cast<std::uint32_t>(kEventWaitMs))
      return report("stalled");
    for (std::size_t i = 0; i < streams.size(); ++i) {
      TStream& s = streams[i];
      if (s.done) continue;
      if ((fds[i].revents & POLLOUT) && !s.writeShut) {
        if (s.chunkPos == s.chunkLen) {
          s.chunkLen =
              static_cast<std::size_t>(std::min<long long>(s.chunk.size(), total - s.sent));
          s.chunk.resize(s.chunkLen);
          FillPattern(s.chunk, s.state);
          s.chunk.resize(16384);
          s.sentDigest->Update(s.chunk.data(), s.chunkLen);
          s.chunkPos = 0;
        }
        const ssize_t n =
            ::send(s.fd, s.chunk.data() + s.chunkPos, s.chunkLen - s.chunkPos, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN)
          return report("send failed: " + std::string(std::strerror(errno)));
        if (n > 0) {
          s.chunkPos += static_cast<std::size_t>(n);
          s.sent += n;
        }
        if (s.sent == total && s.chunkPos == s.chunkLen) {
          ::shutdown(s.fd, SHUT_WR);
          s.writeShut = true;
        }
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(s.fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno != EAGAIN)
          return report("receive failed: " + std::string(std::strerror(errno)));
        if (n > 0) {
          s.receivedDigest->Update(buffer.data(), static_cast<std::size_t>(n));
          s.received += n;
          back += n;
          if (!calledHalfway && 2 * back >= all) {
            calledHalfway = true;
            halfway();
          }
        } else if (n == 0) {
          s.done = true;
          --remaining;
        }
      }
    }
  }
  return true;
}

TEST(ForwardingLoad, ConcurrentStreamsArriveWholeAndResourcesReturnToBaseline) {
  EnsureTestAccount();
  const long connections = EnvOr("PELORIN_LOAD_CONNECTIONS", kSanitized ? 20 : 50);
  const long long bytes = EnvOr("PELORIN_LOAD_MIB", 0) > 0 ? EnvOr("PELORIN_LOAD_MIB", 0) << 20
                                                           : (kSanitized ? 256ll << 10 : 1ll << 20);
  const long cycles = EnvOr("PELORIN_LOAD_CYCLES", kSanitized ? 100 : 300);
  // Each connection is a client socket and a wake event here, plus the test's own end.
  const long limit = RaiseOpenFileLimit();
  ASSERT_GT(limit, 3 * connections + 64) << "open-file limit " << limit;

  EchoServerPeer echo;
  TForwardingRig rig(echo.Port());
  rig.f.Open();
  ASSERT_TRUE(rig.events.WaitForCount("open", 1)) << rig.events.Describe();
  const int port = rig.f.Tunnels(0).BoundPort();
  ASSERT_NE(port, 0);
  const TUsage idle = Measure();  // the session and its listener, no connection
  // A cycle through the tunnel first, so that what every session makes once (key schedules,
  // the engine's buffers) is part of the baseline.
  {
    const int fd = ConnectLoopback(port);
    ASSERT_TRUE(SendAll(fd, "warm\n"));
    ASSERT_EQ(ReceiveExactly(fd, 5), "warm\n");
    ::close(fd);
    ASSERT_TRUE(rig.events.WaitForCount("conn-close", 1)) << rig.events.Describe();
  }
  TUsage baseline;
  ASSERT_TRUE(WaitForBaseline(idle, baseline));  // the warm-up's thread has ended too

  // Concurrent streams. The listener's backlog is small, so clients connect a few at a time:
  // at most four not yet accepted.
  const std::uint32_t loadStart = GetTickCount();
  std::vector<TStream> streams(static_cast<std::size_t>(connections));
  const int opensBefore = rig.events.Count("conn-open");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ASSERT_TRUE(rig.events.WaitForCount("conn-open", opensBefore + static_cast<int>(i) - 4))
        << rig.events.Describe();
    streams[i].fd = ConnectLoopback(port);
    ASSERT_GE(streams[i].fd, 0) << "client " << i;
    ::fcntl(streams[i].fd, F_SETFL, ::fcntl(streams[i].fd, F_GETFL) | O_NONBLOCK);
    streams[i].state = 0x9E3779B97F4A7C15ull * (i + 1);
  }
  TUsage peak;
  std::string why;
  ASSERT_TRUE(RunStreams(
      streams, bytes, [&] { peak = Measure(); }, why))
      << why << "; " << rig.events.Count("conn-open") << " connections opened";
  const std::uint32_t loadMs = TickDiff(loadStart, GetTickCount());
  int whole = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    TStream& s = streams[i];
    EXPECT_EQ(s.received, bytes) << "client " << i;
    const std::string sentHex = s.sentDigest->Hex();
    EXPECT_EQ(s.receivedDigest->Hex(), sentHex) << "client " << i;
    whole += s.received == bytes;
    ::close(s.fd);
  }
  EXPECT_EQ(whole, connections);
  streams.clear();
  const int afterStreams = opensBefore + static_cast<int>(connections);
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", afterStreams)) << rig.events.Describe();

  // Connect/close cycles, each with a short echo so that the channel really opens.
  const std::uint32_t cycleStart = GetTickCount();
  for (long i = 0; i < cycles; ++i) {
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0) << "cycle " << i;
    const std::string line = "cycle " + std::to_string(i) + "\n";
    ASSERT_TRUE(SendAll(fd, line));
    ASSERT_EQ(ReceiveExactly(fd, line.size()), line) << "cycle " << i;
    ::close(fd);
  }
  ASSERT_TRUE(rig.events.WaitForCount("conn-close", afterStreams + static_cast<int>(cycles)))
      << rig.events.Describe();
  const std::uint32_t cycleMs = TickDiff(cycleStart, GetTickCount());
  EXPECT_TRUE(rig.f.Active());
  EXPECT_EQ(rig.events.Count("conn-open"), rig.events.Count("conn-close"));

  TUsage after;
  EXPECT_TRUE(WaitForBaseline(baseline, after))
      << "threads " << after.threads << " (baseline " << baseline.threads << "), descriptors "
      << after.fds << " (baseline " << baseline.fds << ")";
  // Memory: within 16 MiB of the baseline once the allocator has handed its free pages back
  // (glibc keeps some of its arenas' tops, a few MiB after hundreds of threads). At the peak
  // the connections hold hundreds of MiB; a connection's two work buffers alone are 250 KB,
  // so leaking them would pass the limit after 64 connections (CI makes 351, the full run
  // 5,501), and leaking 4 KiB each would in the full run. Under the sanitizers freed memory
  // waits in their allocators' quarantine instead; their own leak check stands in for this.
  if (!kSanitized) {
    EXPECT_LT(after.rssKiB - baseline.rssKiB, 16 * 1024)
        << "RSS " << after.rssKiB << " KiB, baseline " << baseline.rssKiB << " KiB, halfway "
        << peak.rssKiB << " KiB";
  }
  std::printf(
      "load: %ld connections x %lld KiB each way in %u ms (%.1f MiB/s each way); %ld cycles in %u ms\n"
      "      threads %d -> halfway %d -> %d, descriptors %d -> halfway %d -> %d, RSS %ld -> halfway %ld -> %ld KiB\n",
      connections, bytes >> 10, loadMs,
      loadMs > 0 ? double(connections) * double(bytes) / 1048576.0 / (loadMs / 1000.0) : 0.0,
      cycles, cycleMs, baseline.threads, peak.threads, after.threads, baseline.fds, peak.fds,
      after.fds, baseline.rssKiB, peak.rssKiB, after.rssKiB);

  rig.f.Close();
  ASSERT_TRUE(rig.events.WaitForCount("close", 1));
}

}  // namespace
