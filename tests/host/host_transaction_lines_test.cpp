// The host's transaction lines on a pipe: they are buffered rather than flushed one by one,
// yet reach the reader while the host still runs, a fraction of a second after they were
// reported, in the order reported; the rest is written when the host ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/script/transaction_command.h"
#include "host/host_context.h"

namespace {

class HostTransactionLines : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    m_Read = ends[0];
    m_Out = fdopen(ends[1], "w");
    ASSERT_NE(m_Out, nullptr);
  }
  void TearDown() override {
    if (m_Out != nullptr) std::fclose(m_Out);
    close(m_Read);
  }

  // What the pipe holds within `limit` (reads until the wanted length or the limit).
  std::string ReadFor(std::chrono::milliseconds limit, size_t wanted) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.size() < wanted) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{m_Read, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(m_Read, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  static std::unique_ptr<CTransactionCommand> Ended(const wchar_t* name, int32_t ms) {
    auto t = std::make_unique<CTransactionCommand>();
    t->m_Name = name;
    t->m_End = 1;
    t->m_DurationMs = ms;
    return t;
  }

  int m_Read = -1;
  std::FILE* m_Out = nullptr;
};

TEST_F(HostTransactionLines, ReachAPipePromptlyWhileTheHostRuns) {
  HostContext host(m_Out);
  const auto first = Ended(L"login", 12);
  const auto second = Ended(L"search", 0);
  const auto begin = std::make_unique<CTransactionCommand>();  // a begin reports no line
  begin->m_Name = L"login";
  begin->m_Begin = 1;
  const auto start = std::chrono::steady_clock::now();
  host.ReportTransaction(begin.get());
  host.ReportTransaction(first.get());
  host.ReportTransaction(second.get());
  const std::string wanted = "transaction login: 12 ms\ntransaction search: 0 ms\n";
  EXPECT_EQ(ReadFor(std::chrono::seconds(5), wanted.size()), wanted);
  // Late by the flush delay at most, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(HostContext::kFlushDelayMs) + std::chrono::seconds(2));
  EXPECT_EQ(host.TransactionCount(), 2);

  // A later line goes out as well: the flusher serves every batch.
  const auto third = Ended(L"logout", 7);
  host.ReportTransaction(third.get());
  const std::string later = "transaction logout: 7 ms\n";
  EXPECT_EQ(ReadFor(std::chrono::seconds(5), later.size()), later);
}

TEST_F(HostTransactionLines, AreNotWrittenOneByOneAndTheRestGoesOutAtTheEnd) {
  std::string wanted;
  {
    HostContext host(m_Out);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      const auto t = Ended(L"step", i);
      host.ReportTransaction(t.get());
      wanted += "transaction step: " + std::to_string(i) + " ms\n";
    }
    // Straight after the lines nothing has been written yet: they wait for the flusher (unless
    // the machine stalled us past its delay).
    pollfd p{m_Read, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (std::chrono::steady_clock::now() - start <
        std::chrono::milliseconds(HostContext::kFlushDelayMs)) {
      EXPECT_EQ(ready, 0);
    }
    // The run's closing line, written after the host's lines, comes after them.
    std::fputs("closing\n", m_Out);
  }
  wanted += "closing\n";
  std::fclose(m_Out);
  m_Out = nullptr;
  EXPECT_EQ(ReadFor(std::chrono::seconds(5), wanted.size() + 1), wanted);
}

}  // namespace
