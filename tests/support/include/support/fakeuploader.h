#pragma once
// An uploader the test drives in place of the real one: its state and events
// are what the test publishes, from any thread, as the real uploader's own
// thread publishes them; the options it was made with (an outage handed
// over among them) are kept for the test to look at.
#include <mutex>
#include <vector>

#include "store/uploader.h"

class FakeUploader final : public store::Uploading {
 public:
  // `latest`, when given, points at this uploader while it lives.
  explicit FakeUploader(store::UploaderOptions o, FakeUploader** latest = nullptr)
      : options(std::move(o)), latest_(latest) {
    state_.kind = store::UploaderState::Kind::Waiting;
    if (options.before && options.before->outage()) state_ = *options.before;
    if (latest_) *latest_ = this;
  }
  ~FakeUploader() override {
    if (latest_ && *latest_ == this) *latest_ = nullptr;
  }
  void publish(const store::UploaderState& s, std::vector<store::UploaderEvent> events = {}) {
    const std::lock_guard lock(m_);
    state_ = s;
    for (auto& e : events) events_.push_back(std::move(e));
  }
  int notified() const {
    const std::lock_guard lock(m_);
    return notified_;
  }

  void notify() override {
    const std::lock_guard lock(m_);
    ++notified_;
  }
  void setRunning(bool) override {}
  store::UploaderState state() const override {
    const std::lock_guard lock(m_);
    return state_;
  }
  std::vector<store::UploaderEvent> takeEvents() override {
    const std::lock_guard lock(m_);
    return std::exchange(events_, {});
  }
  Counters counters() const override { return {}; }

  const store::UploaderOptions options;

 private:
  FakeUploader** latest_;
  mutable std::mutex m_;
  store::UploaderState state_;
  std::vector<store::UploaderEvent> events_;
  int notified_ = 0;
};

// The factory for a link: the options of each uploader made, and the one
// that lives now.
struct FakeUploaders {
  std::vector<store::UploaderOptions> made;
  FakeUploader* latest = nullptr;
  store::UploaderFactory factory() {
    return [this](const store::UploaderOptions& o) -> std::unique_ptr<store::Uploading> {
      made.push_back(o);
      return std::make_unique<FakeUploader>(o, &latest);
    };
  }
};
