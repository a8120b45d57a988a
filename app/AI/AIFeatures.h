#pragma once

// The app's registry of AI jobs and the entry point of its AI features: the summary of a
// conversation, reply suggestions, a new mail from a prompt and a reply draft. Each request builds
// its input and a fresh service with AIRuntime, is recorded once in the activity log when it goes
// to a provider, and in demo mode plays canned text instead. Summary and suggestion jobs are kept
// per email, made on demand and never removed (a view holding one never sees it go); each holds
// only its text. Main thread only.

#include "AI/AIJob.h"
#include "AI/AIContextReport.h"
#include "Contracts/Email.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
struct AppHooks;

class AIFeatures final : public QObject {
  Q_OBJECT
public:
  struct ParsedDraft {
    std::string subject;
    std::string body;
  };

  explicit AIFeatures(AppStore& store, QObject* parent = nullptr);
  ~AIFeatures() override;
  /// The app's features, set by whoever owns them (null when none).
  static AIFeatures*& current();
  /// Points the app's summary hooks at current().
  static void installHooks(AppHooks& hooks);

  AIJob& summaryJob(int64_t emailID);
  AIJob& suggestionJob(int64_t emailID);
  AIJob& draftJob() { return *draftJob_; }

  /// Summarizes the email's conversation unless an unchanged one is done or running (`force`
  /// asks again anyway).
  void summarize(const zarodido::Email& email, bool force);
  void cancelSummary(int64_t emailID);
  void suggest(const zarodido::Email& email);
  /// A new mail from the user's prompt (or the instruction made of it).
  void draft(const std::string& prompt, const std::optional<std::string>& instruction,
             std::function<void(ParsedDraft)> completion);
  /// A reply to the email following the instruction; the completion gets the body only.
  void draftReply(const zarodido::Email& email, const std::string& instruction,
                  std::function<void(std::string)> completion);

  /// The suggestions of a job's text: its non-blank lines, trimmed.
  static std::vector<std::string> suggestions(const std::string& text);
  /// What a summary leaves out, as one or two sentences; none when nothing.
  static std::optional<std::string> summaryNote(const zarodido::AIContextReport& report);
  static ParsedDraft parseDraft(const std::string& answer, const std::string& prompt);

private:
  struct Jobs {
    std::map<int64_t, std::unique_ptr<AIJob>> byID;
  };
  AIJob& jobIn(Jobs& jobs, int64_t emailID);
  void record(const std::string& text);

  AppStore& store_;
  Jobs summaries_;
  Jobs suggestions_;
  std::map<int64_t, int64_t> summarySignature_;
  std::unique_ptr<AIJob> draftJob_;
};

} // namespace brisvane
