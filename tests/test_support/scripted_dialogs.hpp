#pragma once
// A dialog port that answers from a script: each open and save takes the next prepared answer
// (cancelled once the script runs out) and keeps the options it was asked with.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/ports/dialog_port.hpp"

namespace korvel::test_support {

class ScriptedDialogs final : public domain::DialogPort {
 public:
  using OpenAnswer = domain::Result<std::optional<std::vector<std::string>>>;
  using SaveAnswer = domain::Result<std::optional<std::string>>;

  void answer_open(OpenAnswer answer) {
    std::lock_guard lock(mutex_);
    open_answers_.push_back(std::move(answer));
  }
  void answer_save(SaveAnswer answer) {
    std::lock_guard lock(mutex_);
    save_answers_.push_back(std::move(answer));
  }

  boost::asio::awaitable<OpenAnswer> open(domain::OpenDialogOptions options) override {
    co_return next(open_answers_, opened, std::move(options));
  }
  boost::asio::awaitable<SaveAnswer> save(domain::SaveDialogOptions options) override {
    co_return next(save_answers_, saved, std::move(options));
  }

  std::vector<domain::OpenDialogOptions> opened;
  std::vector<domain::SaveDialogOptions> saved;

 private:
  template <class Answer, class Options>
  Answer next(std::deque<Answer>& answers, std::vector<Options>& asked, Options options) {
    std::lock_guard lock(mutex_);
    asked.push_back(std::move(options));
    if (answers.empty()) return Answer(std::nullopt);
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::deque<OpenAnswer> open_answers_;
  std::deque<SaveAnswer> save_answers_;
};

}  // namespace korvel::test_support
