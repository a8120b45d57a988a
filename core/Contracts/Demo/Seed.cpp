/*
 * Builds the demo mailbox from literals. build() takes the rows of seedRows() in order and
 * seedEmail() turns each into an Email whose conversation ends with the message itself. Rows refer
 * to accounts() by account key, and summaries() refers to rows by id, so these have to change
 * together. The tables are function-local statics, made on first use and then shared by reference,
 * while the messages are made anew on every call.
 */
#include "Contracts/Demo/Seed.h"

#include <optional>
#include <utility>

namespace zarodido {

namespace {

// The user's addresses, one per demo account.
constexpr const char* seedPersonalAddress = "ewan.sorley@fastpost.example";
// Used both for the work account and for the user's own replies in work conversations, so the two
// cannot drift apart.
constexpr const char* seedWorkAddress = "ewan.sorley@meridel.example";
constexpr const char* seedStudioAddress = "ewan@sorleystudio.example";

// The correspondents' addresses, one domain per party (the sign-in service uses a subdomain of the
// employer's).
constexpr const char* seedGretaAddress = "greta@vaskofilm.example";
constexpr const char* seedRufusAddress = "rufus.penhale@meridel.example";
constexpr const char* seedInesAddress = "ines.corrow@meridel.example";

// One demo message before it becomes an Email.
struct SeedRow {
  // Unique among the rows; summaries() is keyed by this number.
  int64_t id;
  std::string from;
  std::string email;
  // One of the keys in accounts(): "personal", "work" or "studio". Nothing here checks it, so a
  // misspelt key would go unnoticed until the account is looked up.
  std::string acct;
  // The short form of the moment, such as "Yesterday", where full has "Yesterday, 6:44 PM". Both
  // are fixed text and do not move with the clock.
  std::string time;
  // Used twice: as the long time of the Email and as the time of the message's own conversation
  // entry.
  std::string full;
  bool unread;
  bool starred;
  // A key of boxNames(). A starred message keeps its real folder here, because the star is only
  // the flag above.
  std::string folder;
  std::string subject;
  std::vector<std::string> body;
  // Copied into the message's own conversation entry as well as into the Email.
  std::vector<Attachment> attach;
  std::vector<std::string> suggest;
  // The earlier entries, oldest first. The message itself does not belong here: seedEmail()
  // appends it, so listing it would show it twice.
  std::vector<ThreadMsg> prior;
  // Set only when the row states a method; a link written in the body does not count.
  std::optional<UnsubscribeMethod> unsub;
};

// An earlier message of a demo conversation: no recipients, no attachments, no stored id.
ThreadMsg seedEarlier(bool me, std::string from, std::string email, std::string time,
                      std::vector<std::string> body) {
  return ThreadMsg(me, std::move(from), std::move(email), std::move(time), std::move(body), {}, {},
                   {}, {}, std::nullopt, false, {}, std::nullopt);
}

// The name is fixed but the address is not: the user writes from a different address in each
// account, so the caller passes the one that fits the conversation.
ThreadMsg seedFromUser(std::string email, std::string time, std::vector<std::string> body) {
  return seedEarlier(true, std::string(Seed::me), std::move(email), std::move(time),
                     std::move(body));
}

std::vector<SeedRow> seedRows() {
  // Rows stand in id order, not in order of time, so a caller that wants the newest first has to
  // sort. The initialisers are positional: a field added to or moved within SeedRow must be
  // matched in every row, and two neighbouring strings that are swapped still compile.
  std::vector<SeedRow> rows;
  // Two earlier entries, the user's request and the answer to it, plus the message itself make a
  // conversation of three.
  rows.push_back(SeedRow{
      1,
      "Greta Vasko",
      seedGretaAddress,
      "studio",
      "10:32 AM",
      "Today, 10:32 AM",
      false,
      false,
      "inbox",
      "Final cut of the spring campaign",
      {"Hi Ewan,",
       "The final cut of the spring campaign is ready for your review. I swapped in the new "
       "product shots and tightened the ending as you asked.",
       "If you're happy with it, I'll send it to the client tomorrow morning.", "Thanks,\nGreta"},
      {Attachment("Spring campaign v4.mp4", "184 MB", "MP4"),
       Attachment("Shot list.pdf", "1.2 MB", "PDF")},
      {"Looks great, send it", "I have a few notes", "Can we talk at 3?"},
      {seedFromUser(seedStudioAddress, "Yesterday, 4:10 PM",
                    {"Hi Greta,",
                     "Could you swap the opening for the new product shots and trim the ending a "
                     "little? The client wants the logo on screen for longer.",
                     "Thanks,\nEwan"}),
       seedEarlier(
           false, "Greta Vasko", seedGretaAddress, "Yesterday, 5:02 PM",
           {"Sure, that makes sense.", "I'll have a new cut ready for you tomorrow morning."})},
      std::nullopt});
  // The only row that is both unread and starred. Its first earlier entry comes from a colleague
  // and not from the sender, so the conversation has three participants, and each entry has to
  // carry its own name and address.
  rows.push_back(SeedRow{
      2,
      "Rufus Penhale",
      seedRufusAddress,
      "work",
      "9:48 AM",
      "Today, 9:48 AM",
      true,
      true,
      "inbox",
      "Quarterly planning on Thursday",
      {"Hi all,",
       "Quarterly planning is on Thursday at 10:00 in the large meeting room. Please bring your "
       "team's numbers for the quarter and your top three priorities for Q4.",
       "After the reviews we'll spend the rest of the meeting on hiring and the roadmap, and we "
       "should be done by noon.",
       "Rufus"},
      {},
      {"I'll be there", "Can I join remotely?", "Thanks, Rufus"},
      {seedEarlier(false, "Ines Corrow", seedInesAddress, "Oct 8, 3:15 PM",
                   {"Hi Rufus,",
                    "Could we add ten minutes on the onboarding research to Thursday's agenda? "
                    "The findings affect next quarter's priorities.",
                    "Thanks,\nInes"}),
       seedFromUser(seedWorkAddress, "Oct 8, 4:02 PM",
                    {"Good idea, Ines.", "Rufus, I can present the findings if that helps."})},
      std::nullopt});
  // With no earlier entries, the finished conversation holds just the message itself.
  rows.push_back(SeedRow{
      3,
      "Norrow Savings",
      "statements@norrowsavings.example",
      "personal",
      "8:15 AM",
      "Today, 8:15 AM",
      true,
      false,
      "inbox",
      "Your September statement is ready",
      {"Hello Ewan,",
       "Your statement for September 2026 is ready. You can download it in online banking or "
       "open the attached PDF."},
      {Attachment("September 2026.pdf", "220 KB", "PDF")},
      {"Thanks"},
      {},
      std::nullopt});
  // One earlier entry by the user gives a conversation of two. It uses the work address because
  // the row belongs to the work account.
  rows.push_back(SeedRow{
      4,
      "Bruno Kessel",
      "bruno@kesselpartners.example",
      "work",
      "Yesterday",
      "Yesterday, 6:44 PM",
      false,
      false,
      "inbox",
      "Contract review notes",
      {"Hi Ewan,",
       "I've gone through the vendor agreement and have two concerns: the liability cap is far "
       "below the contract value, and the agreement renews automatically for three years unless "
       "it is cancelled 90 days ahead.",
       "Happy to walk you through my notes on a call this week.", "Best,\nBruno"},
      {Attachment("Vendor agreement notes.pdf", "640 KB", "PDF")},
      {"Let's talk tomorrow", "Thanks, I'll review them"},
      {seedFromUser(seedWorkAddress, "Oct 7, 10:20 AM",
                    {"Hi Bruno,",
                     "Could you review the vendor agreement before we sign it? The draft is in the "
                     "shared folder.",
                     "Thanks,\nEwan"})},
      std::nullopt});
  // Starred but already read, and still filed under "inbox": a list of starred messages has to go
  // by the flag, since no row uses "starred" as its folder.
  rows.push_back(SeedRow{
      5,
      "Nadia Crole",
      "nadia@crole.example",
      "studio",
      "Yesterday",
      "Yesterday, 1:59 PM",
      false,
      true,
      "inbox",
      "Moodboard for the Alder rebrand",
      {"Hi Ewan,",
       "Here's the moodboard for the Alder rebrand: warm neutrals, a softer serif and plenty of "
       "natural texture.",
       "Could you send me your feedback before Friday, so I can start on the first concepts?",
       "Nadia"},
      {Attachment("Alder moodboard.fig", "24 MB", "FIG")},
      {"Love the direction", "A few thoughts to share"},
      {},
      std::nullopt});
  // The last row with a canned summary. Ids from 7 on have no entry in summaries(), so a lookup by
  // id must cope with a missing key.
  rows.push_back(SeedRow{
      6,
      "Ines Corrow",
      seedInesAddress,
      "work",
      "Oct 7",
      "October 7, 11:20 AM",
      false,
      false,
      "inbox",
      "Onboarding research recap",
      {"Hi team,",
       "We finished the onboarding interviews. Most new users found the setup clear, but many got "
       "stuck importing their contacts and several never found the sharing settings.",
       "The notes are in the research folder, and I've attached the interview clips."},
      {Attachment("Interview clips.zip", "312 MB", "ZIP")},
      {"Great work, thanks", "Can we discuss on Monday?"},
      {},
      std::nullopt});
  // Suggested replies do not depend on attachments or earlier entries; this row has replies and
  // neither of the others.
  rows.push_back(SeedRow{
      7,
      "Ula Dennet",
      "ula@dennet.example",
      "personal",
      "Oct 6",
      "October 6, 7:12 PM",
      false,
      false,
      "inbox",
      "Dinner on Saturday?",
      {"Hi Ewan,",
       "We're having a few friends over for dinner on Saturday around seven. Would you like to "
       "come?",
       "Ula"},
      {},
      {"I'd love to!", "Sorry, I can't make it"},
      {},
      std::nullopt});
  // The reverse case: an attachment but no suggested replies, so an empty suggest list has to be
  // handled for an inbox message too.
  rows.push_back(
      SeedRow{8,
              "Wrenfield Air",
              "bookings@wrenfieldair.example",
              "personal",
              "Oct 6",
              "October 6, 4:48 PM",
              false,
              false,
              "inbox",
              "Your trip to Lisbon is confirmed",
              {"Booking reference: K7Q4ZP",
               "Flight WA 214 from Amsterdam to Lisbon on Friday, October 16, departs at 7:45 AM. "
               "Your seat is 14A.",
               "Online check-in opens 24 hours before departure."},
              {Attachment("Itinerary.pdf", "98 KB", "PDF")},
              {},
              {},
              std::nullopt});
  rows.push_back(SeedRow{
      9,
      "Finance Team",
      "finance@meridel.example",
      "work",
      "Oct 5",
      "October 5, 9:00 AM",
      false,
      false,
      "inbox",
      "Expense reports due Friday",
      {"Hi all,",
       "A reminder that expense reports for September are due this Friday. Please submit them "
       "with your receipts in the expenses tool."},
      {},
      {"Will do"},
      {},
      std::nullopt});
  // The only row in the snoozed box. A row names a single folder, so this message is not in the
  // inbox at the same time.
  rows.push_back(
      SeedRow{10,
              "Jonah Pell",
              "jonah@pellhome.example",
              "personal",
              "Oct 3",
              "October 3, 9:02 AM",
              false,
              false,
              "snoozed",
              "Photos from the weekend",
              {"Here are a few photos from the weekend; the rest are in the shared album."},
              {},
              {},
              {},
              std::nullopt});
  // The only row in the sent box. Here from and email name the correspondent, while the body is
  // text written by the user.
  rows.push_back(SeedRow{
      11,
      "Rufus Penhale",
      seedRufusAddress,
      "work",
      "Oct 2",
      "October 2, 3:30 PM",
      false,
      false,
      "sent",
      "Re: Hiring plan for Q4",
      {"Thanks, Rufus. The plan looks good to me; let's open the two engineering roles first."},
      {},
      {},
      {},
      std::nullopt});
  // The unsubscribe method is given as data and is independent of the body, which mentions the
  // subscription but holds no link.
  rows.push_back(SeedRow{
      12,
      "Design Weekly",
      "hello@designweekly.example",
      "personal",
      "Oct 4",
      "October 4, 8:00 AM",
      true,
      false,
      "inbox",
      "This week in design systems",
      {"Hi there,",
       "This week: building a token pipeline, naming colours that scale, and a close look at "
       "accessible focus states.",
       "You're receiving this because you subscribed to Design Weekly."},
      {},
      {},
      {},
      UnsubscribeMethod::oneClickPost("https://designweekly.example/u/one-click/q8Zt3k")});
  // Carries the mailto kind of unsubscribe method, next to the one-click kind of the row before,
  // so the demo has one message for each of the two.
  rows.push_back(SeedRow{
      13,
      "Halyard Digest",
      "digest@halyard.example",
      "work",
      "Oct 3",
      "October 3, 7:30 AM",
      false,
      false,
      "inbox",
      "Halyard Digest #214",
      {"Hello,", "In this issue: sailing the north coast, a new harbour guide, and photos from our "
                 "readers."},
      {},
      {},
      {},
      UnsubscribeMethod::mailto("unsubscribe@halyard.example", "unsubscribe", std::nullopt)});
  // The unsubscribe link stands only in the body. As unsub is empty and build() does not search
  // bodies, the finished Email has no unsubscribe method.
  rows.push_back(SeedRow{
      14,
      "Paper Journal",
      "editors@paperjournal.example",
      "studio",
      "Oct 2",
      "October 2, 6:10 AM",
      false,
      false,
      "inbox",
      "Autumn issue is out",
      {"Dear reader,",
       "The autumn issue is out, with essays on handmade paper, a visit to a letterpress studio "
       "and new notebooks from small makers.",
       "Would you rather not get these emails? Unsubscribe: "
       "https://paperjournal.example/unsubscribe"},
      {},
      {},
      {},
      std::nullopt});
  // Comes last by id although its time, 9:02 AM today, falls between message 2 at 9:48 and message
  // 3 at 8:15. The code is plain body text; no field holds it.
  rows.push_back(SeedRow{
      15,
      "Account Security",
      "no-reply@accounts.meridel.example",
      "work",
      "9:02 AM",
      "Today, 9:02 AM",
      true,
      false,
      "inbox",
      "Your verification code",
      {"Your verification code is 482913. Enter it to finish signing in to your Meridel work "
       "account.",
       "The code expires in 10 minutes. If you didn't try to sign in, you can ignore this email."},
      {},
      {},
      {},
      std::nullopt});
  return rows;
}

// Takes the row by value, so it can move the strings and lists out without touching anything the
// caller still uses.
Email seedEmail(SeedRow row) {
  std::vector<ThreadMsg> thread = std::move(row.prior);
  // Must run before the return below: it copies the sender, time, body and attachments, which the
  // return then moves out of the row. A row without earlier entries still gets this one, so the
  // thread is never empty.
  thread.push_back(ThreadMsg(false, row.from, row.email, row.full, row.body, row.attach, {}, {}, {},
                             std::nullopt, false, {}, std::nullopt));
  // Each field is moved once, so the order in which the arguments are evaluated does not matter.
  // The closing 0 and false are remoteBlocked and dmarcPass, the same for every demo message.
  return Email(row.id, std::move(row.from), std::move(row.email), std::move(row.acct),
               std::move(row.time), std::move(row.full), row.unread, row.starred,
               std::move(row.folder), std::move(row.subject), std::move(row.body),
               std::move(row.attach), std::move(row.suggest), std::move(thread),
               std::move(row.unsub), 0, false);
}

} // namespace

// The first string of each entry is the key that the rows use in acct. The language makes the
// initialisation of a local static thread-safe, so concurrent first calls build the list once.
const std::vector<AccountDef>& Seed::accounts() {
  static const std::vector<AccountDef> accounts = {
      {"personal", "Personal", seedPersonalAddress},
      {"work", "Work", seedWorkAddress},
      {"studio", "Studio", seedStudioAddress},
  };
  return accounts;
}

// The demo rows use only "inbox", "snoozed" and "sent" as folders. The map is const, so callers
// cannot use operator[]; find() suits keys that may be missing, since at() throws for them.
const std::map<std::string, std::string>& Seed::boxNames() {
  static const std::map<std::string, std::string> names = {
      {"inbox", "All Inboxes"}, {"starred", "Starred"}, {"snoozed", "Snoozed"},
      {"drafts", "Drafts"},     {"sent", "Sent"},       {"archive", "Archive"},
      {"trash", "Trash"},       {"junk", "Junk"},       {"all", "All Mail"},
  };
  return names;
}

// Written by hand to match the bodies above. Changing the text or the id of rows 1 to 6 does not
// update it.
const std::map<int64_t, std::string>& Seed::summaries() {
  static const std::map<int64_t, std::string> summaries = {
      {1, "Greta Vasko has finished the final cut of the spring campaign and is waiting for your "
          "notes. She plans to send it to the client tomorrow."},
      {2, "Rufus Penhale set quarterly planning for Thursday. Bring your team's numbers for the "
          "quarter and your top three priorities for Q4."},
      {3, "Norrow Savings says your September statement is ready to download."},
      {4,
       "Bruno Kessel reviewed the vendor agreement and has two concerns: a low liability cap and "
       "an automatic three-year renewal. He offers to go through them on a call."},
      {5, "Nadia Crole shared the moodboard for the Alder rebrand and would like your feedback "
          "before Friday."},
      {6, "Ines Corrow recapped the onboarding interviews: setup was clear, but people got stuck "
          "importing contacts and missed the sharing settings. The notes are in the research "
          "folder."},
  };
  return summaries;
}

std::vector<Email> Seed::build() {
  std::vector<Email> emails;
  // The loop keeps the returned vector alive until it ends and nothing else refers to it, so each
  // row can be moved from.
  for (SeedRow& row : seedRows())
    emails.push_back(seedEmail(std::move(row)));
  return emails;
}

} // namespace zarodido
