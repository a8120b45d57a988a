/*
 * Builds synthetic mailboxes as raw RFC 5322 messages, with word and sender frequencies, threads,
 * lists, automated mail and bounces drawn from one seeded random engine. For each index next fixes
 * the date, the Message-ID and the kind of message, and one builder per kind composes the text and
 * passes it to message, which writes the headers and the body. Personal and list messages are also
 * stored in a bounded window, from which later replies, forwards and list answers pick their
 * parent. Messages therefore have to be generated in order, and an added or removed random draw
 * changes everything after it.
 */
#include "RealisticMailbox.h"

#include "Support/Text/Base64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <deque>
#include <random>
#include <string_view>

namespace zarodido::bench {

namespace {

constexpr double mailboxStart = 1546300800.0; // 2019-01-01
constexpr double mailboxSpan = 5 * 365 * 86400.0;

const std::vector<std::string> realWords = {
    "the", "to", "and", "of", "a", "in", "for", "is", "on", "that", "with", "we", "you", "this",
    "it", "be", "will", "are", "as", "at", "please", "thanks", "from", "have", "can", "not",
    "project", "meeting", "report", "update", "team", "review", "next", "week", "time", "attached",
    "budget", "invoice", "customer", "release", "schedule", "contract", "design", "server",
    "question", "today", "tomorrow", "draft", "agenda", "support", "payment", "order", "travel",
    "quarter", "planning", "results", "issue", "change", "version", "deadline", "proposal",
    "feedback", "call", "document", "files", "access", "account", "data", "test", "build",
    "deploy", "backup", "network", "security", "office", "holiday", "training", "hiring",
    "candidate", "interview", "offer", "marketing", "sales", "launch", "product", "roadmap",
    "die", "der", "und", "nicht", "bitte", "danke", "Besprechung", "Rechnung", "Angebot",
    "Termin", "Woche", "heute", "morgen", "Projekt", "Bericht", "Frage", "le", "la", "les",
    "pour", "avec", "merci", "réunion", "équipe", "demain", "projet", "facture", "semaine",
    "el", "los", "para", "gracias", "reunión", "presupuesto", "mañana", "proyecto", "año",
    "informe", "clients", "stratégie", "Übersicht", "Änderung", "Größe", "naïve", "café",
};

// The real words come first because ZipfDraw favours low ranks, so they dominate the text, while
// the invented words of two to four syllables form the long tail. The engine has a fixed seed of
// its own, so the vocabulary is the same for every mailbox seed. Invented words are not checked
// for duplicates.
std::vector<std::string> makeVocabulary() {
  std::vector<std::string> words = realWords;
  const std::array<std::string_view, 24> syllables = {"ta", "ve", "lor", "mi", "sen", "ka",
                                                      "dru", "pel", "nos", "qui", "ra", "zen",
                                                      "bo", "tri", "gal", "fen", "su", "mar",
                                                      "lin", "do", "ver", "ix", "han", "cor"};
  std::mt19937 random(99);
  // Generator draws word ranks below 6000 and uses them as indexes into this list, so the two
  // numbers must change together.
  while (words.size() < 6000) {
    std::string word;
    const int parts = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < parts; ++i)
      word += syllables[random() % syllables.size()];
    words.push_back(word);
  }
  return words;
}

// Draws ranks 0...n-1 with weight 1/(rank+1): natural word and sender frequencies.
class ZipfDraw {
public:
  // Stores running sums of the weights: for n = 3 they are 1, 1.5 and 1.83, so rank 0 is drawn
  // about 55% of the time. n must be at least 1, since the draw reads the last sum.
  explicit ZipfDraw(std::size_t n) : cumulative_(n) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      total += 1.0 / static_cast<double>(i + 1);
      cumulative_[i] = total;
    }
  }
  std::size_t operator()(std::mt19937& random) const {
    // The binary search finds the first sum not below the drawn point: with the sums 1, 1.5 and
    // 1.83 a point of 1.2 gives rank 1. The point never exceeds the last sum, so the rank stays
    // below n. The standard does not fix the distribution's exact algorithm, so a seed repeats a
    // mailbox only with the same standard library.
    const double at = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
    return static_cast<std::size_t>(
        std::lower_bound(cumulative_.begin(), cumulative_.end(), at) - cumulative_.begin());
  }

private:
  std::vector<double> cumulative_;
};

// Drops fractions of a second and writes UTC, which is why the zone is a constant. The day and
// month names come from strftime and are English only while the program keeps the C locale.
std::string rfc5322Date(double unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
  return text;
}

// An RFC 2047 encoded word for text outside ASCII, else the text.
std::string headerText(const std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii)
    return text;
  return "=?UTF-8?B?" + base64::encode(text) + "?=";
}

struct Correspondent {
  std::string name;
  std::string address;
};

// What is kept of a message so that a later one can answer it: the thread's identifiers, the
// subject without prefixes, both sides and the material for quoting.
struct Conversation {
  std::string messageID;
  std::string references; // the parent's References followed by its Message-ID, at most 20
  std::string base;       // subject without prefixes
  Correspondent from;
  Correspondent to;
  // Random words of their own, not an excerpt of the text. body appends them as a single "> " line
  // when MIME shapes are off; with them on, quotedHistory quotes text instead.
  std::string quote;
  std::string listTag; // "[dev]" for list threads
  std::string text;    // the body as sent (quoted history included), for replies that quote it
  std::string date;
};

// Holds the state that runs through a mailbox: the random engine, the window of recent messages,
// and the date, ID, kind and text of the message being built. The builders read the current
// message's state from members, so next must set it before calling one.
class Generator {
public:
  explicit Generator(uint32_t seed) : random_(seed), words_(6000), people_(3000) {
    const std::array<std::string_view, 16> first = {"anna", "ben", "chloe", "david", "elif",
                                                    "farid", "greta", "hiro", "ines", "jonas",
                                                    "kira", "lukas", "maria", "nils", "olga",
                                                    "pablo"};
    const std::array<std::string_view, 12> last = {"meyer", "dubois", "garcia", "rossi",
                                                   "tanaka", "novak", "smith", "berg", "silva",
                                                   "kowalski", "yilmaz", "jensen"};
    // The 16 given and 12 family names make 192 pairs, and i / 192 numbers each further round, so
    // no two people share an address. For i = 200 that is the ninth given name, the first family
    // name, number 1 and corp0. The count of 3000 must match the range of people_.
    for (int i = 0; i < 3000; ++i) {
      const std::string given(first[static_cast<std::size_t>(i) % first.size()]);
      const std::string family(last[static_cast<std::size_t>(i / 16) % last.size()]);
      people.push_back({given + " " + family, given + "." + family + std::to_string(i / 192) +
                                                  "@corp" + std::to_string(i % 40) + ".example"});
    }
  }

  // Read by mimeBody: automated and list select the newsletter layout and raise the odds of HTML,
  // and bounce rules out an attachment. Forwards count as reply.
  enum class Kind { conversation, reply, automated, list, bounce };

  // mime_ is assigned in the body because a delegating constructor cannot also initialise members.
  explicit Generator(uint32_t seed, bool mime) : Generator(seed) { mime_ = mime; }

  std::string next(std::size_t index, std::size_t count) {
    // Spreads the messages evenly over the span and adds up to two hours. Beyond 21,900 messages
    // the even step is shorter than those two hours, so neighbouring messages can carry dates out
    // of order. count must not be 0.
    date_ = mailboxStart + mailboxSpan * static_cast<double>(index) / static_cast<double>(count) +
            std::uniform_real_distribution<double>(0, 7200)(random_);
    // The index makes the ID unique within a mailbox.
    id_ = "<" + std::to_string(index) + "." + std::to_string(seedTag_) + "@gen.example>";
    // One roll decides the kind by rising limits: 30% replies, 5% forwards, 12% automated, 12%
    // list, 3% bounces, 5% localised and 33% other conversations. While recent_ is empty there is
    // nothing to answer, so a roll below 35 falls through to automated mail.
    const int roll = static_cast<int>(random_() % 100);
    kind_ = Kind::reply;
    if (roll < 30 && !recent_.empty())
      return reply(false);
    if (roll < 35 && !recent_.empty())
      return reply(true);
    kind_ = Kind::automated;
    if (roll < 47)
      return automated();
    kind_ = Kind::list;
    if (roll < 59)
      return listMessage();
    kind_ = Kind::bounce;
    if (roll < 62)
      return bounce();
    kind_ = Kind::conversation;
    return conversation(roll < 67);
  }

  std::vector<Correspondent> people;

private:
  const Correspondent me{"Me Myself", "me@example.org"};

  std::string word() { return RealisticMailbox::vocabulary()[words_(random_)]; }

  // Joins words with spaces, about one gap in twelve being a full stop instead. It serves for
  // subjects as well as for quotes.
  std::string sentence(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0)
        text += (random_() % 12 == 0) ? ". " : " ";
      text += word();
    }
    return text;
  }

  // The parent's text as a reply quotes it in full: an attribution line, then "> " lines.
  static std::string quotedHistory(const Conversation& parent) {
    std::string out = "On " + parent.date + ", " + parent.from.name + " <" + parent.from.address +
                      "> wrote:\r\n";
    std::size_t start = 0;
    while (start < parent.text.size()) {
      std::size_t end = parent.text.find("\r\n", start);
      // The last line may lack its line break, for instance when remember has cut the text; it is
      // then quoted up to the end.
      if (end == std::string::npos)
        end = parent.text.size();
      // A line that is already quoted gets a bare ">", so levels build up as ">> text", and an
      // empty line becomes ">" without a trailing space.
      out += ">" + std::string(end > start && parent.text[start] != '>' ? " " : "") +
             parent.text.substr(start, end - start) + "\r\n";
      start = end + 2;
    }
    return out;
  }

  // Adds the full history only for MIME shapes. The callers pass body an empty quote in that mode,
  // so a reply carries either the one-line quote or the history, never both.
  std::string withHistory(std::string text, const Conversation& parent) const {
    if (mime_)
      text += "\r\n" + quotedHistory(parent);
    return text;
  }

  std::string body(int words, const std::string& quote) {
    std::string text;
    int column = 0;
    for (int i = 0; i < words; ++i) {
      const std::string w = word();
      // Counts bytes, so accented words wrap a little sooner. The joining space is not part of the
      // test, so a line can reach 73 bytes: 60 in use plus a word of 12 passes, and the space
      // comes on top.
      if (column + static_cast<int>(w.size()) > 72) {
        text += "\r\n";
        column = 0;
      } else if (i > 0) {
        text += ' ';
        ++column;
      }
      text += w;
      column += static_cast<int>(w.size());
    }
    text += "\r\n";
    if (!quote.empty())
      text += "\r\n> " + quote + "\r\n";
    return text;
  }

  Correspondent person() { return people[people_(random_)]; }

  // Writes the headers for the current date_ and id_; empty cc, inReplyTo and references leave
  // their header out. The Content-Type header and the blank line that ends the header block come
  // from plainPart or mimeBody, so no header may be added after them.
  std::string message(const Correspondent& from, const std::string& to, const std::string& cc,
                      const std::string& subject, const std::string& inReplyTo,
                      const std::string& references, const std::string& text) {
    std::string raw;
    raw += "From: " + headerText(from.name) + " <" + from.address + ">\r\n";
    raw += "To: " + to + "\r\n";
    if (!cc.empty())
      raw += "Cc: " + cc + "\r\n";
    raw += "Subject: " + headerText(subject) + "\r\n";
    raw += "Date: " + rfc5322Date(date_) + "\r\n";
    raw += "Message-ID: " + id_ + "\r\n";
    if (!inReplyTo.empty())
      raw += "In-Reply-To: " + inReplyTo + "\r\n";
    if (!references.empty())
      raw += "References: " + references + "\r\n";
    // Keeps the plain text and not its MIME form, so that quotes are built from text lines and not
    // from markup or attachment data.
    lastText_ = text;
    raw += "MIME-Version: 1.0\r\n";
    raw += mime_ ? mimeBody(text, subject) : plainPart(text);
    return raw;
  }

  // Begins with its own headers and a blank line, so the same string can end a message's header
  // block or stand as a part inside a multipart body.
  static std::string plainPart(const std::string& text) {
    return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           text;
  }

  // ---- Shapes of real mail (generate with mimeShapes) ------------------------------------------

  // The body of a message as mailers send it: automated mail and about half of the personal mail
  // as multipart/alternative with an HTML version (a styled table layout for automated mail, a
  // div per paragraph with the quote in a blockquote for replies), and one message in seven
  // with a PDF, image or office attachment of 8 to 120 KB.
  std::string mimeBody(const std::string& text, const std::string& subject) {
    const bool automatedLook = kind_ == Kind::automated || kind_ == Kind::list;
    const bool withHTML = automatedLook ? random_() % 10 < 8 : random_() % 2 == 0;
    // The kind is tested first, so a bounce makes no random draw here.
    const bool withAttachment = kind_ != Kind::bounce && random_() % 7 == 0;
    std::string content = withHTML ? alternative(text, subject, automatedLook) : plainPart(text);
    if (!withAttachment)
      return content;
    // The "mixed-" and "alt-" prefixes keep the outer boundary distinct from the one nested inside
    // it, whatever numbers are drawn.
    const std::string mixed = "mixed-" + std::to_string(random_());
    std::string out = "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n\r\n";
    out += "--" + mixed + "\r\n" + content + "\r\n";
    out += "--" + mixed + "\r\n" + attachment() + "\r\n";
    out += "--" + mixed + "--\r\n";
    return out;
  }

  std::string alternative(const std::string& text, const std::string& subject, bool styled) {
    const std::string boundary = "alt-" + std::to_string(random_());
    std::string out = "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
    // Plain text goes before HTML because multipart/alternative lists its versions in rising order
    // of preference.
    out += "--" + boundary + "\r\n" + plainPart(text) + "\r\n";
    out += "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n";
    out += styled ? newsletterHTML(text, subject) : personalHTML(text);
    out += "\r\n--" + boundary + "--\r\n";
    return out;
  }

  // Leaves quotation marks as they are, so the result is fit for text between tags but not for an
  // attribute value.
  static std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '&')
        out += "&amp;";
      else
        out += c;
    }
    return out;
  }

  // Paragraphs of the text, quoted lines ("> ") gathered into one blockquote.
  static std::string personalHTML(const std::string& text) {
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=utf-8\"></head><body><div dir=\"ltr\">";
    bool inQuote = false;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos)
        end = text.size();
      std::string_view line(text.data() + start, end - start);
      const bool quoted = line.rfind(">", 0) == 0;
      if (quoted && !inQuote)
        html += "<blockquote class=\"gmail_quote\" style=\"margin:0 0 0 .8ex;border-left:1px "
                "solid #ccc;padding-left:1ex\">";
      if (!quoted && inQuote)
        html += "</blockquote>";
      inQuote = quoted;
      // Removes the ">" and the space after it. An empty quoted line is only ">", hence the limit
      // by its size; it then becomes a <br> like any other empty line. Deeper levels share the one
      // blockquote and keep the rest of their markers.
      if (quoted)
        line.remove_prefix(std::min<std::size_t>(2, line.size()));
      html += line.empty() ? "<div><br></div>\r\n" : "<div>" + escaped(line) + "</div>\r\n";
      start = end + 2;
    }
    if (inQuote)
      html += "</blockquote>";
    return html + "</div></body></html>\r\n";
  }

  // Turns each text line into a table row and adds a row with a button link and a one-pixel image
  // after every fourth. The random numbers in the links and image names make the markup differ
  // between messages with the same text.
  std::string newsletterHTML(const std::string& text, const std::string& subject) {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style type=\"text/css\">"
        "body{margin:0;padding:0;background:#f4f4f4}table{border-collapse:collapse}"
        ".content{font-family:Helvetica,Arial,sans-serif;font-size:14px;color:#333}"
        ".button{background:#0a66c2;color:#fff;padding:10px 18px;border-radius:4px}"
        "@media only screen and (max-width:600px){.content{width:100%!important}}</style>"
        "</head><body><table role=\"presentation\" width=\"100%\" bgcolor=\"#f4f4f4\"><tr><td "
        "align=\"center\"><table class=\"content\" width=\"600\" cellpadding=\"0\" "
        "cellspacing=\"0\"><tr><td style=\"padding:24px\"><h1 style=\"font-size:20px\">" +
        escaped(subject) + "</h1>\r\n";
    std::size_t start = 0;
    int row = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos)
        end = text.size();
      html += "<tr><td style=\"padding:4px 24px;line-height:20px\">" +
              escaped(std::string_view(text.data() + start, end - start)) + "</td></tr>\r\n";
      if (++row % 4 == 0)
        html += "<tr><td style=\"padding:12px 24px\"><a class=\"button\" href=\"https://"
                "click.example.com/track?u=" + std::to_string(random_()) + "&amp;id=" +
                std::to_string(random_()) + "\">" + escaped(word()) + " " + escaped(word()) +
                "</a><img src=\"https://img.example.com/p/" + std::to_string(random_()) +
                ".png\" width=\"1\" height=\"1\" alt=\"\"></td></tr>\r\n";
      start = end + 2;
    }
    html += "</td></tr><tr><td style=\"font-size:11px;color:#999;padding:24px\">You receive this "
            "message because you subscribed. <a href=\"https://news.example.com/unsubscribe?id=" +
            std::to_string(random_()) + "\">Unsubscribe</a></td></tr></table></td></tr></table>"
            "</body></html>\r\n";
    return html;
  }

  std::string attachment() {
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"application/pdf", "pdf"}, {"image/png", "png"}, {"image/jpeg", "jpg"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"}};
    const auto& [type, extension] = kinds[random_() % kinds.size()];
    // From 8,000 to 119,999 bytes before encoding; base64 makes that about a third larger.
    const std::size_t size = 8000 + random_() % 112000;
    std::string bytes(size, '\0');
    // Each draw fills four bytes, lowest first by shifting, so the content does not depend on the
    // machine's byte order. The inner test on size stops inside the last group when size is not a
    // multiple of four.
    for (std::size_t i = 0; i < size; i += 4) {
      const uint32_t value = static_cast<uint32_t>(random_());
      for (std::size_t k = 0; k < 4 && i + k < size; ++k)
        bytes[i + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
    const std::string name = word() + "-" + word() + "." + extension;
    std::string out = "Content-Type: " + type + "; name=\"" + name + "\"\r\n"
                      "Content-Disposition: attachment; filename=\"" + name + "\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string encoded = base64::encode(bytes);
    // MIME limits base64 lines to 76 characters; substr shortens the last one by itself.
    for (std::size_t at = 0; at < encoded.size(); at += 76)
      out += encoded.substr(at, 76) + "\r\n";
    return out;
  }

  static std::string address(const Correspondent& who) {
    return headerText(who.name) + " <" + who.address + ">";
  }

  void remember(Conversation conversation) {
    // The cut bounds what a reply can quote. Without it, histories quoted within histories would
    // grow with the length of a thread.
    conversation.text = lastText_.substr(0, 8000);
    conversation.date = rfc5322Date(date_);
    recent_.push_back(std::move(conversation));
    // Bounds memory and also how far back a reply can reach: at most 800 remembered messages.
    // Automated mail and bounces are not remembered, so they never get an answer.
    if (recent_.size() > 800)
      recent_.pop_front();
  }

  std::string conversation(bool localised) {
    static const std::vector<std::string> localisedTopics = {
        "Besprechung nächste Woche", "Réunion de l'équipe", "会議の議事録", "Отчёт за квартал",
        "Presupuesto del año", "Änderung am Vertrag", "Questions sur la facture",
        "Übergabe Projekt", "新しいプロジェクト", "Planification de la semaine"};
    std::string base = localised ? localisedTopics[random_() % localisedTopics.size()] + " " + word()
                                 : sentence(2 + static_cast<int>(random_() % 4));
    // The cast is needed because toupper is undefined for negative char values. Only the first
    // byte is changed, and in the C locale the lead byte of a non-ASCII letter stays as it is.
    base[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[0])));
    const bool outgoing = random_() % 5 == 0;
    const Correspondent other = person();
    const Correspondent from = outgoing ? me : other;
    const Correspondent to = outgoing ? other : me;
    const std::string text = body(30 + static_cast<int>(random_() % 200), "");
    const std::string cc = random_() % 4 == 0 ? address(person()) : "";
    // A new thread's references consist of its own ID, ready to be the References header of the
    // first answer.
    remember({id_, id_, base, from, to, sentence(8), "", "", ""});
    return message(from, address(to), cc, base, "", "", text);
  }

  // Answers a remembered message, or forwards it when forward is set. recent_ must not be empty,
  // since its size is used as a divisor; next checks that.
  std::string reply(bool forward) {
    // Mostly one of the last few dozen messages, now and then an old one.
    const std::size_t back = random_() % 4 == 0 ? random_() % recent_.size()
                                                : random_() % std::min<std::size_t>(40, recent_.size());
    const Conversation parent = recent_[recent_.size() - 1 - back];
    // Repeated entries act as weights: plain "Re: " is 3 of 12. The prefix is put before the
    // parent's base subject, which has none, so prefixes do not pile up along a thread.
    static const std::vector<std::string> replies = {"Re: ", "Re: ", "Re: ", "RE: ",  "AW: ",
                                                     "SV: ", "Antw: ", "VS: ", "Re[2]: ", "R: ",
                                                     "Réf. : ", "Re: AW: "};
    static const std::vector<std::string> forwards = {"Fwd: ", "FW: ", "WG: ", "TR: ", "RV: "};
    const std::string prefix = forward ? forwards[random_() % forwards.size()]
                                       : replies[random_() % replies.size()];
    const std::string subject =
        (parent.listTag.empty() ? "" : parent.listTag + " ") + prefix + parent.base;
    // An answer swaps the parent's two sides, so a conversation goes back and forth; a forward
    // goes from me to a newly drawn person.
    const Correspondent from = forward ? me : parent.to;
    const Correspondent to = forward ? person() : parent.from;
    // One reply in ten comes from a client that drops the references.
    const bool keepsReferences = forward || random_() % 10 != 0;
    std::string references = parent.references;
    // Drops the oldest ID by cutting at the second "<". A chain of 20 is sent as 19, and this
    // message's own ID brings the remembered chain back to 20.
    if (std::count(references.begin(), references.end(), '<') >= 20)
      references = references.substr(references.find('<', 1));
    const std::string text = withHistory(body(20 + static_cast<int>(random_() % 120),
                                              mime_ ? "" : parent.quote),
                                         parent);
    const std::string toLine =
        parent.listTag.empty() ? address(to) : "dev-list <dev-list@lists.example.org>";
    const std::string raw =
        message(from, toLine, "", subject, keepsReferences ? parent.messageID : "",
                keepsReferences ? references : "", text);
    // The chain is remembered even when this message was sent without it, so an answer to it still
    // names the earlier messages.
    remember({id_, references + " " + id_, parent.base, from, to, sentence(8), parent.listTag, "", ""});
    return raw;
  }

  std::string automated() {
    struct Automaton {
      Correspondent from;
      std::string subject;
    };
    static const std::vector<Automaton> automata = {
        {{"Cron Daemon", "root@backup1.example.org"}, "Cron <root@backup1> /usr/local/sbin/nightly"},
        {{"Build Bot", "ci@build.example.org"}, "Build failed: main"},
        {{"Build Bot", "ci@build.example.org"}, "Build fixed: main"},
        {{"Newsletter", "news@shop.example"}, "Your weekly digest"},
        {{"Shop", "orders@shop.example"}, "Your order has shipped"},
        {{"Security", "no-reply@accounts.example"}, "Security alert"},
        {{"Tracker", "jira@tracker.example"}, "[JIRA] Updates for PROJ"},
        {{"Kalender", "kalender@corp0.example"}, "Erinnerung: Wochenbesprechung"},
    };
    // With only a few fixed senders and subjects, many unrelated messages share a subject while
    // carrying no reference to each other.
    const Automaton& a = automata[random_() % automata.size()];
    const std::string text = "Automated message " + std::to_string(random_() % 100000) + "\r\n" +
                             body(15 + static_cast<int>(random_() % 60), "");
    return message(a.from, address(me), "", a.subject, "", "", text);
  }

  std::string listMessage() {
    // In seven cases out of ten looks back through up to 60 remembered messages and answers the
    // newest one with a list tag, which makes list threads long chains. If there is none, or in
    // the other three cases, a new list thread starts below.
    if (random_() % 10 < 7) {
      // A reply within a list thread, when one is at hand.
      for (std::size_t back = 0; back < std::min<std::size_t>(60, recent_.size()); ++back) {
        if (!recent_[recent_.size() - 1 - back].listTag.empty()) {
          const Conversation parent = recent_[recent_.size() - 1 - back];
          // Anyone may answer on a list, so the sender is drawn afresh and not taken from the
          // parent's two sides.
          const Correspondent from = person();
          const std::string text = withHistory(
              body(20 + static_cast<int>(random_() % 150), mime_ ? "" : parent.quote), parent);
          const std::string raw =
              message(from, "dev-list <dev-list@lists.example.org>", "",
                      parent.listTag + " Re: " + parent.base, parent.messageID,
                      parent.references, text);
          remember({id_, parent.references + " " + id_, parent.base, from, parent.to,
                    sentence(8), parent.listTag, "", ""});
          return raw;
        }
      }
    }
    std::string base = sentence(3 + static_cast<int>(random_() % 3));
    const Correspondent from = person();
    const Correspondent list{"dev-list", "dev-list@lists.example.org"};
    const std::string text = body(40 + static_cast<int>(random_() % 200), "");
    remember({id_, id_, base, from, list, sentence(8), "[dev-list]", "", ""});
    return message(from, "dev-list <dev-list@lists.example.org>", "", "[dev-list] " + base, "",
                   "", text);
  }

  std::string bounce() {
    static const std::vector<std::string> subjects = {
        "Undelivered Mail Returned to Sender", "Delivery Status Notification (Failure)",
        "Mail delivery failed: returning message to sender", "Unzustellbar: "};
    std::string subject = subjects[random_() % subjects.size()];
    // The German subject ends with the base subject of the latest remembered message, or with a
    // fixed word while there is none.
    if (subject == "Unzustellbar: ")
      subject += recent_.empty() ? "Nachricht" : recent_.back().base;
    const Correspondent daemon{"Mail Delivery System", "MAILER-DAEMON@mx.example.org"};
    const std::string text =
        "This is the mail system at host mx.example.org.\r\n\r\nI'm sorry to have to inform you "
        "that your message could not be delivered to one or more recipients.\r\n\r\n<" +
        person().address + ">: host mail.example said: 550 5.1.1 User unknown\r\n";
    return message(daemon, address(me), "", subject, "", "", text);
  }

  std::mt19937 random_;
  // The ranges of these two draws are set in the constructor and must not exceed the sizes of the
  // vocabulary and of people, which are indexed without a check.
  ZipfDraw words_;
  ZipfDraw people_;
  std::deque<Conversation> recent_;
  double date_ = 0;
  std::string id_;
  uint32_t seedTag_ = 1;
  bool mime_ = false;
  std::string lastText_;
  Kind kind_ = Kind::conversation;
};

} // namespace

const std::vector<std::string>& RealisticMailbox::vocabulary() {
  // Built on the first call and shared by all generators; the initialisation of a local static is
  // thread-safe.
  static const std::vector<std::string> words = makeVocabulary();
  return words;
}

// One generator makes the whole mailbox, so the parent of an answer comes before it in the result.
// A count of 0 gives an empty list.
std::vector<std::string> RealisticMailbox::generate(std::size_t count, uint32_t seed,
                                                    bool mimeShapes) {
  Generator generator(seed, mimeShapes);
  std::vector<std::string> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    messages.push_back(generator.next(i, count));
  return messages;
}

// Makes hourly messages with one sender and subject and no In-Reply-To or References, so nothing
// but the subject connects them. No random numbers are involved. The byte figure grows by 37 per
// message, 1000370 for i = 10, so no two bodies are the same even though the file count repeats
// every 977 messages.
std::vector<std::string> RealisticMailbox::sameSubject(std::size_t count) {
  std::vector<std::string> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double date = mailboxStart + 3600.0 * static_cast<double>(i);
    std::string raw = "From: Cron Daemon <root@backup1.example.org>\r\nTo: me@example.org\r\n"
                      "Subject: Cron <root@backup1> /usr/local/sbin/nightly-backup\r\n"
                      "Date: " + rfc5322Date(date) + "\r\n"
                      "Message-ID: <cron." + std::to_string(i) + "@backup1.example.org>\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                      "backup started\r\nfiles: " + std::to_string(120000 + i % 977) +
                      "\r\nbytes: " + std::to_string(1000000 + i * 37) + "\r\nbackup done\r\n";
    messages.push_back(std::move(raw));
  }
  return messages;
}

} // namespace zarodido::bench
