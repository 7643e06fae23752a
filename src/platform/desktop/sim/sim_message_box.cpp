// The simulated input windows.
#include "platform/desktop/sim/sim_message_box.h"

#include "platform/base/clock.h"

#include <stdexcept>

namespace plat::sim {

// Plays the person at a simulated input window from a queue of prepared answers. QueueScript
// parses script text into answers and hands them to QueueAnswer; Run takes the oldest one, waits
// on the clock service, works out how the window ended and appends a record that Records copies
// out. The queue and the records share m_lock, which Run releases while it waits, so other threads
// can queue answers or read records meanwhile.
void SimInputWindows::QueueAnswer(SimInputAnswer answer) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answers.push_back(std::move(answer));
}

static std::vector<std::wstring> SplitOn(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t begin = 0;
  for (;;) {
    // An empty part is kept: "a||b" gives "a", "" and "b", and empty text gives one empty part.
    const size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
    if (end == std::wstring::npos) return parts;
    begin = end + 1;
  }
}

void SimInputWindows::QueueScript(const std::wstring& script) {
  if (script.empty()) return;
  // Each answer is queued as soon as it is parsed, so those before a bad word stay queued when it
  // throws. A trailing ';' yields an empty word, which is rejected.
  for (const std::wstring& item : SplitOn(script, L';')) {
    SimInputAnswer answer;
    const size_t colon = item.find(L':');
    const std::wstring word = item.substr(0, colon);
    if (word == L"ok") {
      answer.pressOk = true;
    } else if (word == L"close") {
      answer.pressOk = false;
    } else {
      throw std::invalid_argument("invalid input-window answer '" +
                                  std::string(word.begin(), word.end()) + "'");
    }
    if (colon != std::wstring::npos) {
      for (const std::wstring& part : SplitOn(item.substr(colon + 1), L'|')) {
        if (!part.empty() && part.front() == L'@') {
          answer.afterMs = std::stoll(part.substr(1));
        } else {
          answer.typed.push_back(part);
        }
      }
    }
    QueueAnswer(std::move(answer));
  }
}

InputWindowResult SimInputWindows::Run(const InputWindowRequest& request) {
  InputWindowResult result;
  SimInputAnswer answer;
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_failRegistration || m_failCreation) {
      result.outcome = m_failRegistration ? InputWindowOutcome::kRegisterFailed
                                          : InputWindowOutcome::kCreateFailed;
      // One failed window uses up both flags, with registration taking precedence, and leaves the
      // queued answers for the next window.
      m_failRegistration = m_failCreation = false;
      m_records.push_back({request, result});
      return result;
    }
    if (!m_answers.empty()) {
      answer = std::move(m_answers.front());
      m_answers.pop_front();
      answered = true;
    }
  }
  // The comparison is strict: with a time-out of 500, an answer at 500 still counts and one at 501
  // times out.
  const bool timesOut =
      request.timeoutMs > 0 && (!answered || answer.afterMs > int64_t{request.timeoutMs});
  if (timesOut) {
    GetClock().SleepMs(request.timeoutMs);
    result.outcome = InputWindowOutcome::kTimedOut;
  } else {
    GetClock().SleepMs(answer.afterMs);
    // A default answer has pressOk set, so answered must be tested too; otherwise a window nobody
    // answers would end as OK.
    result.outcome = answered && answer.pressOk ? InputWindowOutcome::kOk
                                                : InputWindowOutcome::kClosed;
  }
  // The edit box keeps the last text that was not empty: clearing it again loses nothing.
  for (const std::wstring& text : answer.typed) {
    if (!text.empty()) result.input = text;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_records.push_back({request, result});
  return result;
}

std::vector<SimInputWindows::Record> SimInputWindows::Records() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_records;
}

}  // namespace plat::sim
