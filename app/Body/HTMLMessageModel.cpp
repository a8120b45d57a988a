/*
 * Carries one message body from its identity to a plan the reader can show. A load finds the raw
 * HTML and text in the model itself, in the render cache or through the engine, and then goes to
 * replan, which snapshots the input and plans on another thread. applyPlan takes the answer only
 * if no newer planning has begun, configures the resources, and writes the plan back to the cache
 * entry. A later model with the same key can then start from that entry. Verdicts on held pictures
 * come back through the resources' callback, and views follow all of this through the changed
 * signal.
 */
#include "Body/HTMLMessageModel.h"
#include "Bridge/EngineCache.h"

#include "Body/OffMain.h"
#include "Body/RemoteContentStore.h"
#include "Body/SenderLogos.h"
#include "Bridge/EngineBridge.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/Perf.h"
#include "Shell/SettingsStore.h"

#include <QCoroTask>

namespace brisvane {
using namespace zarodido;

// Reads the 16 bytes in RFC 4122 order, most significant first, so an id whose bytes start 12 34
// 56 78 prints as 12345678-….
QUuid quuid(const UUID& id) {
  return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(id.bytes.data()), 16));
}

namespace {

// Puts a blank line between paragraphs and none at the ends: "a" and "b" give "a\n\nb". No
// paragraphs give an empty string, which the load treats as having no text.
std::string joined(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i != 0) out += "\n\n";
    out += paragraphs[i];
  }
  return out;
}

/// The models alive (main thread only).
std::vector<HTMLMessageModel*>& liveModels() {
  static std::vector<HTMLMessageModel*> models;
  return models;
}

} // namespace

HTMLMessageModel* HTMLMessageModel::owning(const RenderPlan& plan) {
  // Compares addresses, not contents, because two models may hold equal plans. The plan lives
  // inside the model, so a plan assigned later over the current one has the same address.
  for (HTMLMessageModel* model : liveModels())
    if (model->plan_ && &*model->plan_ == &plan) return model;
  return nullptr;
}

std::function<RenderPlan(const RenderPlanInput&)>& HTMLMessageModel::planner() {
  // One planner serves every model, and the reference lets a caller replace it. replan copies it
  // before leaving the main thread, so a replacement does not reach a planning already started.
  static std::function<RenderPlan(const RenderPlanInput&)> plan = [](const RenderPlanInput& input) {
    return RenderPlanner::plan(input);
  };
  return plan;
}

HTMLMessageModel::HTMLMessageModel(std::optional<QUuid> key, RemoteContentStore& prefs, SettingsStore& settings,
                                   MainClock& clock, QObject* parent)
    : QObject(parent), prefs_(prefs), settings_(settings), clock_(clock) {
  liveModels().push_back(this);
  // The callback holds a bare pointer to this model, which is why the destructor clears it.
  resources_.onJudged = [this](const std::set<int64_t>& unseen) { applyVerdict(unseen); };
  if (!key) return;
  if (auto* entry = HTMLRenderCache::entry(*key)) {
    seed(*key, *entry);
  } else if (HTMLRenderCache::isPlainOnly(*key)) {
    phase_ = Phase::plain;
  }
}

HTMLMessageModel::~HTMLMessageModel() {
  // owning walks this list and reads each model's plan, so a model must leave it before its
  // members go.
  std::erase(liveModels(), this);
  resources_.onJudged = nullptr;
  if (revealFallback_) clock_.cancel(*revealFallback_);
}

// Fills the fields first, because planInput reads the HTML, text, message key and sender to decide
// whether the cached plan still fits.
void HTMLMessageModel::seed(const QUuid& key, const HTMLRenderCache::Entry& entry) {
  cacheKey_ = key;
  rawHTML_ = entry.rawHTML;
  plainText_ = entry.plainText;
  messageKey_ = entry.messageKey;
  sender_ = entry.sender;
  resources_.setCidLoader(entry.cidLoader);
  reserved_ = entry.height;
  // 24 is also the starting height, so a cached height of 24 or less changes nothing. A cached 480
  // gives the view its room before the page is measured.
  if (entry.height && *entry.height > 24) setHeight(*entry.height);
  // A cached plan is used only if today's settings and choices give the same input. After a change
  // of text size, say, the plan stays unset here and the next replan makes a new one.
  if (entry.plan && entry.input && *entry.input == planInput()) {
    resources_.configure(*entry.plan, false);
    // Remembering the input makes a replan right after the seeding return at once.
    lastInput_ = entry.input;
    plan_ = entry.plan;
    phase_ = entry.plan->kind.isHTML() ? Phase::html : Phase::plain;
  }
}

// The result is compared whole with the last input, so a setting that affects the plan must be
// copied here, or replan will not notice that it changed.
RenderPlanInput HTMLMessageModel::planInput() const {
  RenderPlanInput input;
  input.rawHTML = rawHTML_;
  input.plainText = plainText_;
  input.choice = prefs_.choice(messageKey_);
  input.senderAlwaysAllowed = prefs_.isAllowed(sender_);
  // The setting says whether remote images are shown and the input whether they are blocked, hence
  // the negation.
  input.globalBlockRemoteImages = !settings_.remoteImages();
  input.blockTrackers = settings_.blockTrackers();
  input.preferPlainText = prefs_.preferPlainText();
  input.textSize = prefs_.textSize();
  input.allowLocalForTesting = false;
  return input;
}

void HTMLMessageModel::fallToPlain() {
  phase_ = Phase::plain;
  // With no plan held, a later replan does not stop at an unchanged input, so a fall to plain can
  // be undone.
  plan_.reset();
  Q_EMIT changed();
}

struct HTMLMessageModelLoad {
  /// What a load reads of the conversation and its message: neither the conversation nor the
  /// message is copied into the load, and the message's paragraphs are shared, to be joined off
  /// the main thread.
  struct Request {
    int64_t conversation = 0;
    int64_t threadSize = 0;
    QUuid key;
    std::optional<int64_t> emailID;
    std::string sender;
    bool dmarcPass = false;
    /// The message's paragraphs, when the load reads them.
    std::optional<BodyParagraphs> body;
  };

  static Request request(const HTMLMessageModel& model, int64_t conversation, std::size_t threadSize,
                         const ThreadMsg& msg) {
    Request out;
    out.conversation = conversation;
    out.threadSize = static_cast<int64_t>(threadSize);
    out.key = quuid(msg.id);
    out.emailID = msg.emailID;
    out.sender = msg.email;
    out.dmarcPass = msg.dmarcPass;
    const bool cached = model.cacheKey_ == out.key && model.rawHTML_;
    // Paragraphs are taken only where run will use them: for a body already held without text, or
    // for an uncached message with an Email id. An uncached message without that id gets its text
    // from the engine's thread.
    if (cached ? model.plainText_.empty() : msg.emailID.has_value()) out.body = msg.body;
    return out;
  }

  // The model and the store may both go while the coroutine waits, so they come as guarded
  // pointers that are tested after each wait. The request comes by value, since a reference could
  // outlive what it names.
  static QCoro::Task<> run(QPointer<HTMLMessageModel> model, QPointer<AppStore> store, Request msg, int idx,
                           bool provisional) {
    if (!model || !store) co_return;
    auto bridge = store->sharedBridge();
    if (!bridge || store->state().isDemo) {
      model->fallToPlain();
      co_return;
    }
    const QUuid key = msg.key;
    if (model->cacheKey_ == key && model->rawHTML_) {
      if (model->plainText_.empty() && msg.body && !msg.body->empty()) {
        // HTML may have been loaded before the paragraphs were known. The text goes into the cache
        // entry too, so that a model seeded from it builds the same input.
        model->plainText_ = joined(*msg.body);
        if (auto* entry = HTMLRenderCache::entry(key)) entry->plainText = model->plainText_;
      }
      model->replan();
      co_return;
    }
    if (auto* entry = HTMLRenderCache::entry(key)) {
      model->seed(key, *entry);
      // Does nothing more when the seeding found a fitting plan, and otherwise plans from the
      // cached HTML.
      model->replan();
      co_return;
    }
    auto engine = bridge->engine();
    store->perf().begin("bodyLoad");
    MessageID messageID(0);
    std::string plainText;
    std::string sender;
    // The paragraphs to join on the engine's thread, with the body's HTML read there.
    BodyParagraphs paragraphs;
    if (msg.emailID) {
      messageID = bridge->adapter().messageID(*msg.emailID);
      if (msg.body) paragraphs = *msg.body;
      sender = msg.sender;
    } else {
      auto row = store->engineCache().rows.find(msg.conversation);
      if (row == store->engineCache().rows.end()) {
        store->perf().end("bodyLoad");
        model->fallToPlain();
        co_return;
      }
      // Copied out of the row before the wait, during which the cache's rows may change.
      const ThreadID threadID = row->second.threadID;
      ThreadDetail thread;
      try {
        ++model->engineReads_;
        auto storedThread = onEngine([engine, threadID] { return engine->thread(threadID, BodyFetchPolicy::cachedOnly); });
        thread = co_await storedThread;
      } catch (...) {
        if (store) store->perf().end("bodyLoad");
        if (model) model->fallToPlain();
        co_return;
      }
      if (!model || !store) co_return;
      // Counts from the end of the thread, as the stored thread may differ in length from the
      // shown one. Index 2 of 5 shown messages becomes 2 + 7 - 5 = 4 when 7 are stored; with only
      // 2 stored it is -1, and the body falls to plain.
      const int64_t position = idx + static_cast<int64_t>(thread.messages.size()) - msg.threadSize;
      if (position < 0 || position >= static_cast<int64_t>(thread.messages.size())) {
        store->perf().end("bodyLoad");
        model->fallToPlain();
        co_return;
      }
      const MessageDetail& detail = thread.messages[static_cast<std::size_t>(position)];
      messageID = detail.id;
      plainText = detail.body ? detail.body->plainText : std::string();
      sender = detail.from.empty() ? std::string() : detail.from.front().email;
    }
    std::optional<std::string> html;
    try {
      ++model->engineReads_;
      auto rawHTML = onEngine([engine, messageID, paragraphs] {
        return std::make_pair(engine->rawHTMLBody(messageID), joined(paragraphs));
      });
      auto [readHTML, joinedText] = co_await rawHTML;
      html = std::move(readHTML);
      // Without paragraphs the text taken from the stored message stays.
      if (!paragraphs.empty()) plainText = std::move(joinedText);
    } catch (...) {
      if (store) store->perf().end("bodyLoad");
      if (model) model->fallToPlain();
      co_return;
    }
    if (!model || !store) co_return;
    store->perf().end("bodyLoad");
    model->plainText_ = std::move(plainText);
    model->sender_ = sender;
    // A provisional load without HTML keeps the text and sender but settles nothing: phase and
    // cache stay as they were and no change is signalled, which leaves the answer to a later load.
    if (!html && provisional) co_return;
    model->rawHTML_ = html;
    // A sender that passed DMARC may lend an inline logo of its message to its avatar.
    if (html && msg.dmarcPass && !sender.empty())
      if (SenderLogos* logos = SenderLogos::current()) logos->offerThumbnail(sender, *html);
    // Must be set before replan, since planInput looks up the reader's choice for the message by
    // this key.
    model->messageKey_ = std::to_string(messageID.rawValue());
    auto loader = std::make_shared<InlineImageLoader>(engine, messageID);
    model->resources_.setCidLoader(loader);
    if (html) {
      HTMLRenderCache::removePlainOnly(key);
      model->cacheKey_ = key;
      // The three empty values are the height, the input and the plan. storeHeight and applyPlan
      // fill them in once they are known.
      HTMLRenderCache::store(key, HTMLRenderCache::Entry{*html, model->plainText_, model->messageKey_,
                                                         model->sender_, loader, std::nullopt, std::nullopt,
                                                         std::nullopt});
    } else if (!model->plainText_.empty()) {
      // Lets the next model for this key start in plain. A message with neither HTML nor text is
      // not recorded, so its next model starts in loading.
      HTMLRenderCache::insertPlainOnly(key);
    }
    model->replan();
  }
};

void HTMLMessageModel::load(AppStore& store, int64_t conversation, std::size_t threadSize, const ThreadMsg& msg, int idx,
                            bool provisional) {
  // The request is built here, while the message reference is surely valid; the coroutine never
  // sees that reference.
  HTMLMessageModelLoad::run(QPointer<HTMLMessageModel>(this), QPointer<AppStore>(&store),
                            HTMLMessageModelLoad::request(*this, conversation, threadSize, msg), idx, provisional);
}

void HTMLMessageModel::replan() {
  if (!rawHTML_) {
    fallToPlain();
    return;
  }
  const RenderPlanInput input = planInput();
  if (plan_ && lastInput_ == input) return;
  // Numbers each planning. If 4 and 5 are both under way, only the answer to 5 is applied,
  // whichever ends first.
  const uint64_t token = ++planToken_;
  auto plan = planner();
  // The work holds copies of the planner and the input and touches no member, so the model can
  // change on the main thread meanwhile.
  offMain<RenderPlan>(this, [plan, input] { return plan(input); },
                      [this, token, input](RenderPlan result) { applyPlan(token, input, std::move(result)); });
}

void HTMLMessageModel::applyPlan(uint64_t token, const RenderPlanInput& input, RenderPlan plan) {
  if (token != planToken_) return;
  // Comes before the plan is replaced because the resources decide here whether earlier verdicts
  // still hold, and unseen() is read below on that basis.
  resources_.configure(plan, false);
  lastInput_ = input;
  Phase next = Phase::plain;
  if (plan.kind.isHTML()) {
    // Only a different document hides the page again. A replan that yields the same document keeps
    // it revealed and starts no timer.
    if (!plan_ || plan_->document != plan.document) {
      revealed_ = false;
      // The timer of the previous document would otherwise reveal the new page too early.
      if (revealFallback_) clock_.cancel(*revealFallback_);
      QPointer<HTMLMessageModel> self(this);
      revealFallback_ = clock_.schedule(revealFallbackSeconds, [self] {
        if (!self) return;
        // This timer has already fired, so its id is dropped first and setRevealed does not try to
        // cancel it.
        self->revealFallback_.reset();
        self->setRevealed(true);
      });
    }
    next = Phase::html;
  }
  // The same document shows the same page: what the view held back of it still holds.
  if (plan_ && plan.judgesRemotePictures() && plan_->document == plan.document) plan.unseenRemoteIDs = resources_.unseen();
  plan_ = std::move(plan);
  phase_ = next;
  ++plansApplied_;
  // Input and plan are stored as a pair, because seed trusts the plan only when the input matches.
  // The entry may have been evicted by now, and then nothing is stored.
  if (cacheKey_) {
    if (auto* entry = HTMLRenderCache::entry(*cacheKey_)) {
      entry->input = input;
      entry->plan = plan_;
    }
  }
  Q_EMIT changed();
}

void HTMLMessageModel::applyVerdict(const std::set<int64_t>& unseen) {
  // A repeated verdict stops here, so views are not told of a change that did not happen.
  if (!plan_ || !plan_->judgesRemotePictures() || plan_->unseenRemoteIDs == unseen) return;
  plan_->unseenRemoteIDs = unseen;
  // The cached plan may be for another document, where the same ids could mean other pictures, so
  // the verdict is copied only when the documents are equal.
  if (cacheKey_)
    if (auto* entry = HTMLRenderCache::entry(*cacheKey_); entry && entry->plan && entry->plan->document == plan_->document)
      entry->plan->unseenRemoteIDs = unseen;
  Q_EMIT changed();
}

// Called from both setHeight and setRevealed, so the order does not matter: a height of 480 is
// stored whether it was measured before or after the reveal. Heights up to 24 are not stored.
void HTMLMessageModel::storeHeight() {
  if (revealed_ && cacheKey_ && height_ > 24)
    if (auto* entry = HTMLRenderCache::entry(*cacheKey_)) entry->height = height_;
}

void HTMLMessageModel::setHeight(double height) {
  height_ = height;
  storeHeight();
  Q_EMIT changed();
}

void HTMLMessageModel::setRevealed(bool revealed) {
  revealed_ = revealed;
  // A reveal makes the fallback needless. Hiding the page leaves a running timer alone, so it can
  // still reveal the page.
  if (revealed && revealFallback_) {
    clock_.cancel(*revealFallback_);
    revealFallback_.reset();
  }
  storeHeight();
  Q_EMIT changed();
}

void HTMLMessageModel::setViewFailed(bool failed) {
  viewFailed_ = failed;
  Q_EMIT changed();
}

} // namespace brisvane
