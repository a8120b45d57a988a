// The workflow engine over a realistic inbox: one pass of arriving mail over 1,000 messages and
// 25 workflows (first with an empty run state, then the steady state in which verdicts are cached
// and matched messages handled), and a timed pass over 500 candidates (a daily digest's window and
// a follow-up workflow's thread heads). The assistant answers at once, so the figures are the
// engine's own cost.

#include "BenchMain.h"

#include "Contracts/WorkflowAssistant.h"
#include "Workflows/WorkflowEngine.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace zarodido::bench {
namespace {

// Dates count from the start of 2001 in UTC, so this is 10:40 UTC on that day. Message dates,
// workflow ages and each pass's clock derive from this constant, not from the system clock, so the
// same mail is equally old in every run.
const Date now(762'000'000); // 2025-02-23, a Sunday

// Stands in for a model with constant-time answers that depend only on the arguments, so repeated
// passes reach the same verdicts.
class InstantAssistant : public WorkflowAssistant {
public:
  bool classify(const WorkflowMessage& message, const std::string&,
                const std::string&) const override {
    // Looks only at the last character of the id, which must not be empty. For the decimal ids of
    // inbox() an even last digit gives true ('0' is 48 in ASCII), so message 10004 matches and
    // 10005 does not, whatever the question.
    return message.id.back() % 2 == 0;
  }
  std::string draftReply(const WorkflowMessage&, const std::string&,
                         const std::string&) const override {
    return "Thanks, will do.";
  }
  std::string summarize(const std::vector<WorkflowMessage>&, const std::string&) const override {
    return "Summary.";
  }
  // Fills in every requested field, so an extraction for "amount" and "due_date" yields two
  // entries, both "42".
  std::map<std::string, std::string> extract(const std::vector<std::string>& fields,
                                             const WorkflowMessage&) const override {
    std::map<std::string, std::string> out;
    for (const std::string& field : fields)
      out[field] = "42";
    return out;
  }
};

// Makes count messages, newest first, spread evenly over the span seconds before now. Sender name,
// domain and subject are drawn from the seeded generator; the other traits follow from the index,
// so their shares are exact.
std::vector<WorkflowMessage> inbox(std::size_t count, double span, uint32_t seed) {
  std::mt19937 random(seed);
  // Returns a reference into options, so the list must outlive its use, and it must not be empty
  // because size() - 1 would wrap around. Each call advances the shared generator: adding or
  // reordering picks changes all the mail after that point.
  const auto pick = [&](const std::vector<std::string>& options) -> const std::string& {
    return options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random)];
  };
  const std::vector<std::string> domains{"shop.example",    "news.example", "bank.example",
                                         "friends.example", "work.example", "travel.example"};
  const std::vector<std::string> names{"Ana Lima", "Björn Ström", "Chloé Martin", "Dev Patel",
                                       "",         "Eve Okafor"};
  const std::vector<std::string> subjects{
      "Your order has shipped", "Invoice for February",   "Weekly newsletter: what's new",
      "Meeting on Friday",      "Your verification code", "Trip itinerary",
      "Re: lunch plans",        "Quarterly report draft"};
  const std::string paragraph =
      "Thanks for your message. Here are the details we talked about, with the numbers for the "
      "quarter and the plan for the next steps. Let me know what you think. ";
  std::vector<WorkflowMessage> out;
  for (std::size_t i = 0; i < count; ++i) {
    WorkflowMessage m;
    m.id = std::to_string(10'000 + i);
    // Three neighbours share a thread: messages 0, 1 and 2 are in "t0", message 3 starts "t1".
    m.threadID = "t" + std::to_string(i / 3);
    m.account = i % 4 == 0 ? "home" : "work";
    m.fromName = pick(names);
    m.fromEmail =
        (i % 7 == 0 ? "noreply" : "person" + std::to_string(i % 50)) + "@" + pick(domains);
    m.to = {"me@work.example"};
    m.subject = pick(subjects) + " " + std::to_string(i);
    m.body = paragraph + paragraph + paragraph;
    // The first message is dated exactly now and the last falls one step short of the span. With
    // 1,000 messages over 3,600 seconds the step is 3.6 seconds and the oldest is 3,596.4 seconds
    // old.
    m.date = now.addingTimeInterval(-span * static_cast<double>(i) / static_cast<double>(count));
    m.unread = i % 3 != 0;
    if (i % 5 == 0)
      m.attachments = {"statement.pdf"};
    out.push_back(std::move(m));
  }
  return out;
}

// Builds a workflow that is already approved and running, dated 30 days before now, which is
// earlier than any message generated here. The index makes the id, so it must be unique within one
// list.
Workflow active(int index, WorkflowTrigger trigger, std::vector<WorkflowCondition> conditions,
                std::vector<WorkflowAction> actions, WorkflowMatch match = WorkflowMatch::all) {
  Workflow w;
  w.id = "wf_bench" + std::to_string(index);
  w.spec.name = "Workflow " + std::to_string(index);
  w.spec.trigger = std::move(trigger);
  w.spec.conditions = std::move(conditions);
  w.spec.actions = std::move(actions);
  w.spec.match = match;
  w.author = {"agent", "Agent"};
  w.status = WorkflowStatus::active;
  // Copied only after every part of the spec is set, so that the approved spec equals the current
  // one.
  w.approvedSpec = w.spec;
  w.createdAt = w.updatedAt = now.addingTimeInterval(-30 * 86'400);
  w.approvedAt = w.createdAt;
  return w;
}

// Ten hand-written workflows cover different conditions and actions, two of them asking the
// assistant for a verdict; the loop adds fifteen plain label workflows to reach 25.
std::vector<Workflow> newMailWorkflows() {
  using C = WorkflowCondition;
  using A = WorkflowAction;
  const auto onNew = WorkflowTrigger::onNewMessage();
  std::vector<Workflow> out{
      active(0, onNew, {C::fromDomain({"shop.example"}), C::subject({"order"})},
             {A::applyLabel("Orders")}),
      active(1, onNew, {C::subject({"invoice", "receipt"})}, {A::star(), A::notify()}),
      active(2, onNew, {C::fromDomain({"news.example"})},
             {A::markRead(), A::addToCollection("Reading")}),
      active(3, onNew, {C::from({"ana", "björn"}), C::subject({"meeting"})},
             {A::draftReply("Hi {{sender_first_name}}, see you there.", std::nullopt)}),
      active(4, onNew, {C::attachmentKind({"pdf"})},
             {A::extract({"from_email", "subject", "date"}, "pdfs")}),
      active(5, onNew, {C::text({"itinerary"})}, {A::remind()}),
      active(6, onNew, {C::fromDomain({"bank.example"})},
             {A::showNotice("From {{sender_email}}", "{{subject}}")}),
      active(7, onNew, {C::fromDomain({"friends.example"}), C::classified("personal")},
             {A::star()}),
      active(8, onNew, {C::subject({"report"}), C::classified("needs reply")},
             {A::draftReply(std::nullopt, "Acknowledge")}),
      active(9, onNew, {C::subject({"invoice"})}, {A::extract({"amount", "due_date"}, "invoices")}),
  };
  const std::vector<std::string> words{"plans",   "lunch",    "draft",   "newsletter", "code",
                                       "friday",  "february", "new",     "weekly",     "trip",
                                       "quarter", "details",  "shipped", "your",       "for"};
  // Takes one word per workflow, from words[0] for 10 to words[14] for 24, so the bounds and the
  // list's length must change together.
  for (int i = 10; i < 25; ++i)
    out.push_back(active(
        i, onNew,
        {C::subject({words[static_cast<std::size_t>(i - 10)]}), C::senderOutside({"work.example"})},
        {A::applyLabel("L" + std::to_string(i))}));
  return out;
}

void BM_NewMailPassFresh(benchmark::State& state) {
  const std::vector<WorkflowMessage> messages = inbox(1000, 3600, 7);
  const std::vector<Workflow> workflows = newMailWorkflows();
  const WorkflowEngine engine(std::make_shared<InstantAssistant>(), WorkflowLimits());
  const WorkflowContext context{
      now, Calendar(TimeZone::utc()), "Me", {{"work", "me@work.example"}}, "work", {}};
  std::size_t records = 0;
  for (auto _ : state) {
    // Created inside the loop so that every pass starts without cached verdicts or handled
    // messages; its construction is part of the measured time.
    WorkflowRunState runState;
    records += engine.process(messages, workflows, runState, context).records.size();
  }
  benchmark::DoNotOptimize(records);
  // An item is one message checked against one workflow: 1,000 × 25 = 25,000 per pass.
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * messages.size() * workflows.size()));
  state.counters["records"] =
      static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NewMailPassFresh)->Unit(benchmark::kMillisecond);

void BM_NewMailPassSteady(benchmark::State& state) {
  const std::vector<WorkflowMessage> messages = inbox(1000, 3600, 7);
  const std::vector<Workflow> workflows = newMailWorkflows();
  const WorkflowEngine engine(std::make_shared<InstantAssistant>(), WorkflowLimits());
  WorkflowContext context{
      now, Calendar(TimeZone::utc()), "Me", {{"work", "me@work.example"}}, "work", {}};
  WorkflowRunState warm;
  // The untimed first pass fills the state over the same mail and workflows as the fresh
  // benchmark, which keeps the two figures comparable.
  engine.process(messages, workflows, warm, context);
  context.now = now.addingTimeInterval(60);
  for (auto _ : state) {
    // Each pass works on a copy, so all of them start from the state after exactly one pass. The
    // copying is timed too.
    WorkflowRunState runState = warm;
    benchmark::DoNotOptimize(engine.process(messages, workflows, runState, context).records.size());
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * messages.size() * workflows.size()));
}
BENCHMARK(BM_NewMailPassSteady)->Unit(benchmark::kMillisecond);

void BM_TimedPassFiveHundredCandidates(benchmark::State& state) {
  using C = WorkflowCondition;
  // 500 messages of the last day for a digest due now, and 500 thread heads of the user's that
  // wait for an answer.
  const std::vector<WorkflowMessage> recent = inbox(500, 86'000, 11);
  std::vector<WorkflowMessage> heads = inbox(500, 86'400 * 20, 13);
  for (WorkflowMessage& head : heads) {
    head.isFromMe = true;
    // Moves even the newest head past the 48 hours of the no-reply trigger. The heads lie 3,456
    // seconds apart, so without the shift about the first 50 would be too recent.
    head.date = head.date.addingTimeInterval(-72 * 3600);
  }
  WorkflowLimits limits;
  // Matches the size of recent, so the limit leaves room for the whole window; raise both
  // together.
  limits.maxDigestMessages = 500;
  const std::vector<Workflow> workflows{
      active(0, WorkflowTrigger::onSchedule({6, 0, {}}), {C::senderOutside({"work.example"})},
             {WorkflowAction::digest("Morning")}),
      active(1, WorkflowTrigger::onNoReply(48), {C::subject({"report", "plans", "meeting"})},
             {WorkflowAction::remind()}, WorkflowMatch::any),
  };
  const WorkflowEngine engine(nullptr, limits);
  // In Berlin now is 11:40, after the digest's 6:00. The dereference needs the zone to be found by
  // name.
  const WorkflowContext context{now,    Calendar(*TimeZone::named("Europe/Berlin"), "en_GB"),
                                "Me",   {{"work", "me@work.example"}},
                                "work", {}};
  for (auto _ : state) {
    WorkflowRunState runState;
    benchmark::DoNotOptimize(
        engine.tick(recent, heads, workflows, runState, context).records.size());
  }
  // Counts candidates only, 1,000 per pass, without multiplying by the workflows as the new-mail
  // benchmarks do, so the item rates are not comparable.
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * (recent.size() + heads.size())));
}
BENCHMARK(BM_TimedPassFiveHundredCandidates)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido::bench

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
