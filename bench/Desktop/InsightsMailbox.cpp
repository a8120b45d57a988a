/*
 * Writes synthetic mail from one seeded random generator. generateMailbox makes a single writer
 * and asks it for each message in turn; a message gets a date and a kind, the kind's method fills
 * in sender, subject, paragraphs and sometimes HTML and attachments, and the lines and preview are
 * then derived from the paragraphs. Every draw advances the shared generator, so adding, dropping
 * or moving one changes all the mail written after it.
 */
#include "InsightsMailbox.h"

#include <fmt/format.h>

#include <random>

namespace zarodido::bench {
namespace {

// The generator is the only state carried from one message to the next. With the same seed, a
// mailbox of 10 therefore equals the first 10 messages of a mailbox of 20.
class MailWriter {
public:
  explicit MailWriter(uint32_t seed) : random_(seed) {}

  InsightsMessage write() {
    InsightsMessage message;
    // Dates spread over about 347 days (30,000,000 s / 86,400) and come in no order. The days
    // named in the message texts are chosen separately and do not follow this date.
    message.date = Date(790'000'000 + between(0, 30'000'000));
    // The limits below are cumulative, so the tests must stay in ascending order. Of 100 values,
    // 45 give conversations, 25 newsletters, 10 receipts, 8 one-time codes, 7 bookings and 5
    // meetings; 69 is still a newsletter and 70 a receipt.
    const int kind = between(0, 99);
    if (kind < 45)
      conversation(message);
    else if (kind < 70)
      newsletter(message);
    else if (kind < 80)
      receipt(message);
    else if (kind < 88)
      oneTimeCode(message);
    else if (kind < 95)
      booking(message);
    else
      meeting(message);
    for (const std::string& paragraph : message.paragraphs) {
      std::size_t start = 0;
      // The <= lets an empty paragraph, or one ending in a line break, still yield its empty last
      // line. "Best,\nLee Park" has 14 bytes: the break at 5 gives "Best,", then the search from 6
      // finds none, the end is clamped to 14 and gives "Lee Park", and start becomes 15, which
      // ends the loop.
      while (start <= paragraph.size()) {
        const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
        message.lines.push_back(paragraph.substr(start, end - start));
        start = end + 1;
      }
      // A blank line closes each paragraph, the last one included, so paragraph bounds remain
      // visible in the flat list of lines.
      message.lines.emplace_back();
    }
    for (const std::string& paragraph : message.paragraphs) {
      // The length is tested before a paragraph is added and nothing is cut, so the preview can
      // run well past 160 bytes: a greeting of 10 and a paragraph of 300 give 312 with their two
      // spaces. Line breaks inside paragraphs are kept.
      if (message.preview.size() > 160)
        break;
      message.preview += paragraph + " ";
    }
    return message;
  }

private:
  // Both ends are included and low must not exceed high. The standard leaves the distribution's
  // algorithm to the library, so a seed promises the same mail only with the same standard
  // library.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // The options must not be empty, as the upper bound would then be -1. The result refers into the
  // vector, and most callers pass a temporary one, so it has to be copied within the same
  // expression, as they do.
  template <class T> const T& pick(const std::vector<T>& options) {
    return options[static_cast<std::size_t>(between(0, static_cast<int>(options.size()) - 1))];
  }

  std::string words(int count) {
    static const std::vector<std::string> vocabulary = {
        "the",      "project", "meeting", "notes",  "we",       "should", "review",  "budget",
        "next",     "week",    "thanks",  "for",    "sending",  "draft",  "I",       "think",
        "plan",     "works",   "team",    "can",    "you",      "check",  "numbers", "before",
        "Friday",   "client",  "asked",   "about",  "timeline", "and",    "scope",   "let",
        "me",       "know",    "if",      "that",   "is",       "fine",   "later",   "call",
        "tomorrow", "morning", "agenda",  "points", "design",   "update", "release"};
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0)
        text += ' ';
      text += pick(vocabulary);
    }
    return text;
  }

  std::string person() {
    return pick(std::vector<std::string>{"Ama Mensah", "Kofi Boateng", "Lee Park", "Dana Reyes",
                                         "Jonas Weber", "Mia Rossi", "Sam Ode", "Yuki Tanaka"});
  }

  void conversation(InsightsMessage& m) {
    const std::string name = person();
    // The name is drawn once and kept because the signature below repeats it; the greeting and the
    // quoted reply draw their own and may hit the same person.
    m.from = fmt::format("{} <{}@colleagues.example>", name, between(1, 40));
    m.subject = pick(std::vector<std::string>{"Re: budget review", "Notes from today",
                                              "Fwd: client timeline", "Quick question",
                                              "Re: Re: release plan", "Friday agenda"});
    m.paragraphs.push_back("Hi " + person() + ",");
    const int paragraphs = between(1, 5);
    for (int i = 0; i < paragraphs; ++i) {
      std::string paragraph = words(between(12, 60)) + ".";
      // Phone numbers (one paragraph in four), amounts (one in five) and tracker numbers (one in
      // six) put digits into ordinary mail, so the scanners also meet numbers that are neither
      // codes nor bookings.
      if (between(0, 3) == 0)
        paragraph +=
            fmt::format(" Call me on {} {} {} after {}:{:02d}.", between(200, 999),
                        between(100, 999), between(1000, 9999), between(1, 12), between(0, 59));
      if (between(0, 4) == 0)
        paragraph += fmt::format(" The total came to ${}.{:02d} for {} items.", between(10, 9000),
                                 between(0, 99), between(2, 40));
      if (between(0, 5) == 0)
        paragraph += fmt::format(" See ticket #{} in the tracker.", between(1000, 99999));
      m.paragraphs.push_back(paragraph);
    }
    m.paragraphs.push_back("Best,\n" + name);
    if (between(0, 2) == 0)
      m.paragraphs.push_back("On Mon, 2 Mar 2026 at 10:14, " + person() + " wrote:\n> " +
                             words(30) + "\n> " + words(20));
    if (between(0, 6) == 0)
      m.attachments.push_back(
          pick(std::vector<std::string>{"notes.pdf", "budget.xlsx", "photo.jpg", "slides.key"}));
  }

  void newsletter(InsightsMessage& m) {
    const std::string brand = pick(std::vector<std::string>{"Northwind", "Lakeside Outfitters",
                                                            "The Morning Ledger", "City Arena"});
    m.from = brand + " <news@" + std::to_string(between(1, 9)) + "news.example>";
    m.subject = pick(std::vector<std::string>{
        "This week: 20% off everything", "Early bird tickets on sale now", "Your weekly roundup",
        "Last chance: deals inside", "New arrivals from $19"});
    for (int i = 0; i < between(4, 12); ++i)
      m.paragraphs.push_back(words(between(8, 40)) + fmt::format(". Now ${}.{:02d}, was ${}.",
                                                                 between(5, 300), between(0, 99),
                                                                 between(301, 600)));
    // Speaks of tickets and of a code although the mail holds neither a booking nor a sign-in
    // code: a near miss for both scanners.
    m.paragraphs.push_back("Buy tickets now for the " + std::to_string(between(2026, 2027)) +
                           " season. Use code SAVE" + std::to_string(between(10, 50)) +
                           " at checkout.");
    m.paragraphs.push_back("Unsubscribe: https://" + std::to_string(between(1, 9)) +
                           "news.example/u?id=" + std::to_string(between(100000, 999999)));
    std::string html = "<html><body>";
    // Wraps the finished paragraphs, so it must come after the last of them is added.
    for (const std::string& paragraph : m.paragraphs)
      html += "<table><tr><td style=\"padding:12px\"><p>" + paragraph + "</p></td></tr></table>";
    m.html = html + "</body></html>";
  }

  void receipt(InsightsMessage& m) {
    m.from = "Orders <orders@shop" + std::to_string(between(1, 9)) + ".example>";
    // Drawn before the subject so that a subject naming the order and the body agree on the
    // number.
    const int order = between(1000000, 9999999);
    m.subject = pick(std::vector<std::string>{"Your order has shipped",
                                              "Order confirmation #" + std::to_string(order),
                                              "Your receipt", "Out for delivery today"});
    m.paragraphs = {"Thanks for your order " + std::to_string(order) + ".",
                    fmt::format("Items: {}\nSubtotal: ${}.{:02d}\nTotal: ${}.{:02d}", between(1, 9),
                                between(10, 400), between(0, 99), between(410, 500),
                                between(0, 99)),
                    "Tracking number: 1Z" + std::to_string(between(10000000, 99999999)),
                    fmt::format("Estimated delivery: {} March 2026", between(1, 28)),
                    "Questions? Call 0800 " + std::to_string(between(100, 999)) + " " +
                        std::to_string(between(1000, 9999)) + "."};
  }

  void oneTimeCode(InsightsMessage& m) {
    m.from = "Security <no-reply@accounts" + std::to_string(between(1, 9)) + ".example>";
    // Starting at 100000 gives exactly six digits, which the substr calls below rely on.
    const std::string code = std::to_string(between(100000, 999999));
    const int language = between(0, 5);
    if (language == 0) {
      m.subject = "Your verification code";
      m.paragraphs = {"Use " + code + " to sign in. It expires in 10 minutes.",
                      "If you didn't ask for it, you can ignore this email."};
    } else if (language == 1) {
      m.subject = "Tu código de verificación";
      m.paragraphs = {"Tu código es " + code + ".", "Caduca en 10 minutos."};
    } else if (language == 2) {
      m.subject = "Ihr Bestätigungscode";
      // The code stands alone in its paragraph, with its cue only in the one before, so a detector
      // has to connect the two.
      m.paragraphs = {"Ihr Bestätigungscode lautet:", code, "Er ist 10 Minuten gültig."};
    } else if (language == 3) {
      m.subject = "認証コード";
      m.paragraphs = {"認証コード：" + code, "このコードは10分間有効です。"};
    } else if (language == 4) {
      m.subject = "Sign-in attempt";
      // Splits the code in two groups: 482913 becomes "482 913".
      m.paragraphs = {"Someone is signing in to your account from a new device.",
                      "Your one-time passcode is " + code.substr(0, 3) + " " + code.substr(3)};
    } else {
      m.subject = "Your PIN";
      // Uses the first four digits, set between letters: 482913 becomes "X4829Q".
      m.paragraphs = {"Your PIN is X" + code.substr(0, 4) + "Q. Do not share it."};
    }
  }

  void booking(InsightsMessage& m) {
    // Letters and digits mixed, such as K42Q317; the same reference goes into the text and, for
    // the arena, into the JSON-LD.
    const std::string reference = fmt::format("K{}Q{}", between(10, 99), between(100, 999));
    if (between(0, 1) == 0) {
      m.from = "Kestrel Air <itinerary@kestrelair.example>";
      m.subject = "Your e-ticket receipt: Accra to Nairobi";
      // This half of the bookings has plain text only, so its details can come from nowhere but
      // the labelled lines; the other half adds an attachment and structured data.
      m.paragraphs = {"Kestrel Air e-ticket receipt",
                      "Passenger: " + person() + "\nBooking reference: " + reference,
                      "Your flight KA 218 is confirmed.\nDeparture: Accra (ACC) - Nairobi (NBO)\n" +
                          fmt::format("Departs: Thursday {} May 2026 at 22:40\nSeat: {}C",
                                      between(1, 28), between(1, 40)),
                      "Please be at the boarding gate 30 minutes before departure."};
    } else {
      m.from = "City Arena <tickets@cityarena.example>";
      m.subject = "Your tickets for Midnight Orchard";
      m.paragraphs = {
          "You're going! Here are your tickets.",
          "Venue: City Arena, 12 Harbour Road.\n" +
              fmt::format("Doors open: Saturday {} April 2026, 7:30 pm", between(1, 28)),
          "Order number: " + reference, "Show this e-ticket at the entrance."};
      m.attachments.push_back("tickets.pdf");
      m.html = "<html><head><script type=\"application/ld+json\">{\"@context\":"
               "\"https://schema.org\",\"@type\":\"EventReservation\",\"reservationNumber\":\"" +
               reference +
               "\",\"reservationFor\":{\"@type\":\"Event\",\"name\":\"Midnight Orchard\","
               "\"startDate\":\"2026-04-18T19:30:00+01:00\",\"location\":{\"name\":\"City "
               "Arena\"}}}</script></head><body><p>You're going!</p></body></html>";
    }
  }

  void meeting(InsightsMessage& m) {
    m.from = person() + " <calendar@colleagues.example>";
    m.subject = "Invitation: Design review @ Tue 10 Mar 2026 14:00";
    // Fixed text, so only the sender varies. The passcode here opens a meeting and is no sign-in
    // code, though it has the same six-digit form.
    m.paragraphs = {"When: Tuesday 10 March 2026 14:00 - 15:00 (GMT)",
                    "Join the meeting: https://meet.example/abc-defg-hij",
                    "Meeting ID: 845 2210 9931\nPasscode: 771203"};
    m.attachments.push_back("invite.ics");
  }

  std::mt19937 random_;
};

} // namespace

// One writer serves the whole mailbox; a new one per message with the same seed would write the
// first message over and over.
std::vector<InsightsMessage> generateMailbox(std::size_t count, uint32_t seed) {
  MailWriter writer(seed);
  std::vector<InsightsMessage> mailbox;
  mailbox.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    mailbox.push_back(writer.write());
  return mailbox;
}

} // namespace zarodido::bench
