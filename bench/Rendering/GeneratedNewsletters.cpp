/*
 * Builds HTML mail by appending fragments to one string, with every choice drawn from a single
 * seeded generator. The two free functions each make one writer and call write() on it repeatedly.
 * write() picks a brand and an accent colour, then calls the section methods in page order; these
 * append to the shared buffer. Because all draws come from one sequence, adding, removing or
 * reordering a draw changes what follows it, in the same newsletter and in the later ones.
 */
#include "GeneratedNewsletters.h"

#include <iterator>
#include <random>

namespace zarodido::bench {
namespace {

// Section methods append to html_ and return nothing, so the order of calls is the order of the
// document. The small flag only lowers ranges: the number of sections, extra style rules, articles
// per list and product rows.
class NewsletterWriter {
public:
  explicit NewsletterWriter(uint32_t seed, bool small = false) : random_(seed), small_(small) {}

  // Returns a copy of the buffer and leaves the generator where it stopped, so the next call
  // continues the sequence instead of repeating the letter. brand_ and accent_ have to be set
  // before head(), because the title, the style rules and every domain are built from them.
  std::string write() {
    html_.clear();
    brand_ = pick({"Northwind", "Lakeside Outfitters", "The Morning Ledger", "Pixel & Pine",
                   "Café Müller", "Hanabi Books", "Atlas Travel"});
    accent_ = pick({"#e4572e", "#2e86de", "#10ac84", "#8e44ad", "#f39c12"});
    head();
    html_ += "<body style=\"margin:0;padding:0;background-color:#f4f4f4;\">";
    preheader();
    html_ += "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
             "border=\"0\" class=\"wrapper\" bgcolor=\"#f4f4f4\"><tr><td align=\"center\" "
             "style=\"padding:24px 12px;\">";
    // Only Outlook's Word-based engine reads what stands between these markers; other clients see
    // a comment. The table, row and cell opened here are closed by the matching comment after the
    // footer, so the two must change together.
    html_ += "<!--[if mso]><table role=\"presentation\" width=\"600\"><tr><td><![endif]-->";
    html_ += "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" "
             "class=\"container\" style=\"width:600px;max-width:600px;background:#ffffff;\">";
    header();
    hero();
    // Both bounds are included, and the kind is drawn afresh each round with equal chances, so a
    // kind may repeat or be absent. A small newsletter can draw 0 and go straight from the hero to
    // the footer.
    int sections = small_ ? between(0, 2) : between(3, 9);
    for (int i = 0; i < sections; ++i) {
      switch (between(0, 3)) {
      case 0:
        articles();
        break;
      case 1:
        products();
        break;
      case 2:
        button();
        break;
      default:
        quote();
        break;
      }
    }
    footer();
    html_ += "</table><!--[if mso]></td></tr></table><![endif]--></td></tr></table>";
    pixel();
    // One of the five values 0 to 4 matches, so about a fifth of the newsletters carry quoted
    // history. It stands below the layout table, as a reply's quotation would.
    if (between(0, 4) == 0) {
      quotedHistory();
    }
    html_ += "</body></html>";
    return html_;
  }

private:
  // Both ends can be drawn, and low must not exceed high, or the distribution's behaviour is
  // undefined. All randomness in the class passes through here, one call for each choice.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // The list must not be empty: its size less one is the upper bound, so no options would ask for
  // the range 0 to -1. Seven brands give an index from 0 to 6.
  std::string pick(std::initializer_list<const char*> options) {
    auto it = options.begin();
    std::advance(it, between(0, static_cast<int>(options.size()) - 1));
    return *it;
  }

  // Joins count vocabulary entries with single spaces; 0 gives an empty string. The result goes
  // into the markup unescaped, in text and in alt attributes alike, so an entry must already be
  // valid HTML there: the ampersand is written as an entity, and the quotation marks are
  // typographic ones, which cannot end an attribute.
  std::string words(int count) {
    static const char* const vocabulary[] = {
        "weekly",   "update", "our",      "new",    "collection", "arrives", "today",
        "with",     "free",   "shipping", "on",     "orders",     "over",    "members",
        "save",     "more",   "this",     "season", "read",       "the",     "full",
        "story",    "about",  "design",   "travel", "guides",     "recipes", "events",
        "naïve",    "café",   "résumé",   "über",   "東京",       "図書館",  "Привет",
        "ελληνικά", "—",      "“quoted”", "50%",    "&amp;",      "&nbsp;",  "2024",
        "tickets",  "offer",  "ends",     "Sunday", "community",  "notes",   "🎉"};
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        out += ' ';
      }
      out += vocabulary[between(0, static_cast<int>(std::size(vocabulary)) - 1)];
    }
    return out;
  }

  std::string token(int length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (int i = 0; i < length; ++i) {
      // The alphabet has 62 characters, 26 + 26 + 10, so 61 is the last index. Index 62 is the
      // string's terminating null and must stay out of range.
      out += alphabet[between(0, 61)];
    }
    return out;
  }

  // Spends 48 draws on the token, so two links to the same path still get different addresses, as
  // links tracked per recipient do.
  std::string trackedLink(const std::string& path) {
    return "https://click." + domain() + "/ls/click?upn=" + token(48) + "&u=" + path;
  }

  // Keeps only ASCII letters of the brand, so spaces, punctuation and the bytes of accented
  // letters drop out: "Pixel & Pine" gives pixelpine.example.com and "Café Müller" gives
  // cafmller.example.com. It draws nothing, so it can be called anywhere without shifting the
  // sequence.
  std::string domain() {
    std::string name;
    for (char c : brand_) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // Setting bit 0x20 lowers an ASCII capital and leaves a small letter as it is: 'N' is 0x4E
        // and becomes 0x6E, 'n'. This holds only for letters, which the test above ensures.
        name += static_cast<char>(c | 0x20);
      }
    }
    return name + ".example.com";
  }

  void head() {
    html_ += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html "
             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
             "content=\"text/html; charset=UTF-8\"><meta name=\"viewport\" "
             "content=\"width=device-width, initial-scale=1.0\"><meta name=\"color-scheme\" "
             "content=\"light dark\"><title>" +
             brand_ + "</title><style type=\"text/css\">";
    html_ += "body{margin:0;padding:0;-webkit-text-size-adjust:100%}"
             "table,td{border-collapse:collapse;mso-table-lspace:0pt;mso-table-rspace:0pt}"
             "img{border:0;height:auto;line-height:100%;outline:none;text-decoration:none}"
             ".wrapper{width:100%;background-color:#f4f4f4}"
             ".container{width:600px;max-width:600px;background:#ffffff}"
             ".btn a{display:inline-block;padding:12px 24px;color:#ffffff;border-radius:4px}"
             ".preheader{display:none!important;visibility:hidden;opacity:0;height:0;width:0}"
             ".thumb{width:180px;height:120px}.icon{width:24px;height:24px}";
    // The rules are named .c0 upwards. header() uses c1 and articles() c0 to c4, so the full-size
    // minimum of 5 gives each of those a rule, while a small newsletter may have cells whose class
    // matches none. Rules from .c5 on match no element and only add to the style sheet's work.
    int extra = small_ ? between(0, 6) : between(5, 40);
    for (int i = 0; i < extra; ++i) {
      html_ += ".c" + std::to_string(i) + " td{padding:" + std::to_string(between(0, 24)) +
               "px;color:" + accent_ + ";font-size:" + std::to_string(between(11, 18)) + "px}";
    }
    // The cells carry inline styles, which outrank the style sheet, so these overrides need
    // !important to take effect. The container's inline width of 600px, for example, yields to
    // 100% only because of it.
    html_ += "@media only screen and (max-width:620px){.container{width:100%!important}"
             ".stack{display:block!important;width:100%!important}"
             ".hide-mobile{display:none!important}}"
             "@media (prefers-color-scheme:dark){.container{background:#1c1c1e!important}"
             ".text{color:#f2f2f7!important}}</style>";
    html_ += "<!--[if mso]><xml><o:OfficeDocumentSettings><o:PixelsPerInch>96</o:PixelsPerInch>"
             "</o:OfficeDocumentSettings></xml><![endif]--></head>";
  }

  // Preview text for the message list, hidden in the body by several means at once. The zero-width
  // and no-break spaces after the words pad the preview.
  void preheader() {
    html_ += "<div class=\"preheader\" style=\"display:none;max-height:0;overflow:hidden;"
             "mso-hide:all;font-size:1px;line-height:1px;color:#f4f4f4;\">" +
             words(between(8, 20)) + "&zwnj;&nbsp;&zwnj;&nbsp;&zwnj;&nbsp;</div>";
  }

  void header() {
    html_ += "<tr><td style=\"padding:20px 24px;border-bottom:1px solid #eeeeee;\" "
             "class=\"c1\"><a href=\"" +
             trackedLink("home") + "\" target=\"_blank\"><img src=\"https://cdn." + domain() +
             "/brand/logo.png\" width=\"140\" height=\"40\" alt=\"" + brand_ +
             "\" style=\"display:block;border:0;width:140px;height:40px;\"></a></td>"
             "<td align=\"right\" style=\"padding:20px 24px;font-family:Arial,sans-serif;"
             "font-size:12px;color:#888888;\"><a href=\"https://" +
             domain() + "/view/" + token(20) +
             "\" style=\"color:#888888;text-decoration:underline;\">View in browser</a></td></tr>";
  }

  // The background is given twice, as an attribute and as an inline style, and each has its own
  // token, so the two addresses differ. The VML rectangle opened in the first conditional comment
  // encloses the heading and paragraph and is closed in the second.
  void hero() {
    html_ += "<tr><td background=\"https://cdn." + domain() + "/hero/" + token(12) +
             ".jpg\" bgcolor=\"" + accent_ +
             "\" valign=\"top\" style=\"background-image:url('https://cdn." + domain() + "/hero/" +
             token(12) +
             ".jpg');background-size:cover;background-position:center;padding:48px 32px;\">"
             "<!--[if gte mso 9]><v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" "
             "stroke=\"false\" style=\"width:600px;height:300px;\"><v:fill type=\"frame\" "
             "src=\"https://cdn.example.com/hero.jpg\" /><v:textbox inset=\"0,0,0,0\">"
             "<![endif]--><h1 style=\"margin:0;font-family:Georgia,serif;font-size:32px;"
             "line-height:40px;color:#ffffff;\">" +
             words(between(3, 8)) +
             "</h1><p style=\"margin:12px 0 0;font-family:Arial,"
             "sans-serif;font-size:16px;line-height:24px;color:#ffffff;\">" +
             words(between(12, 30)) +
             "</p><!--[if gte mso 9]></v:textbox></v:rect><![endif]-->"
             "</td></tr>";
  }

  // Adds one row with a nested table per article. The image, the title and the closing link each
  // call trackedLink(), so an article has three distinct addresses.
  void articles() {
    int count = small_ ? between(1, 2) : between(2, 6);
    for (int i = 0; i < count; ++i) {
      html_ += "<tr><td class=\"c" + std::to_string(between(0, 4)) +
               "\" style=\"padding:16px 24px;border-bottom:1px solid #f0f0f0;\"><table "
               "role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
               "<td class=\"stack\" width=\"180\" valign=\"top\" style=\"padding-right:16px;\">"
               "<a href=\"" +
               trackedLink("article" + std::to_string(i)) +
               "\"><img class=\"thumb\" src=\"https://cdn." + domain() + "/img/" + token(16) +
               ".jpg\" width=\"180\" height=\"120\" alt=\"" + words(3) +
               "\" style=\"display:block;border-radius:4px;\"></a></td><td "
               "class=\"stack text\" valign=\"top\" style=\"font-family:Helvetica,Arial,"
               "sans-serif;\"><h2 style=\"margin:0 0 8px;font-size:20px;line-height:26px;"
               "color:#222222;\"><a href=\"" +
               trackedLink("title" + std::to_string(i)) +
               "\" style=\"color:#222222;text-decoration:none;\">" + words(between(4, 9)) +
               "</a></h2><p style=\"margin:0;font-size:15px;line-height:22px;color:#555555;\">" +
               words(between(25, 70)) + " <a href=\"" + trackedLink("more" + std::to_string(i)) +
               "\" style=\"color:" + accent_ +
               ";\">Read more&nbsp;&rarr;</a></p></td></tr>"
               "</table></td></tr>";
    }
  }

  void products() {
    html_ += "<tr><td style=\"padding:16px 12px;\"><table role=\"presentation\" width=\"100%\" "
             "cellpadding=\"0\" cellspacing=\"0\"><tr>";
    // The 600px container less 12px of padding on both sides leaves 576px to share. Two columns
    // get 288px each and three get 192px; the image is 16px narrower, for the cell's 8px of
    // padding left and right, so 272px or 176px.
    int columns = between(2, 3);
    int rows = small_ ? 1 : between(1, 3);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        html_ +=
            "<td class=\"stack\" width=\"" + std::to_string(576 / columns) +
            "\" valign=\"top\" style=\"padding:8px;text-align:center;font-family:Arial,"
            "sans-serif;\"><a href=\"" +
            trackedLink("p" + token(6)) + "\"><img src=\"https://images." + domain() +
            "/products/" + token(10) + "/" + token(24) + ".png\" width=\"" +
            std::to_string(576 / columns - 16) + "\" alt=\"" + words(2) +
            "\" style=\"display:block;width:100%;max-width:" + std::to_string(576 / columns - 16) +
            "px;height:auto;\"></a><p "
            "style=\"margin:8px 0 4px;font-size:14px;color:#333333;\">" +
            words(between(2, 5)) +
            "</p><p style=\"margin:0;font-size:16px;font-weight:"
            "bold;color:" +
            accent_ + ";\">" + std::to_string(between(5, 300)) + ".99&nbsp;€</p></td>";
      }
      // Closes the finished row and opens the next. After the last row this leaves an empty one,
      // which the closing tags below end.
      html_ += "</tr><tr>";
    }
    html_ += "</tr></table></td></tr>";
  }

  // The btn class brings in the sheet's .btn a rule, but the link's inline padding of 14px 28px
  // wins over its 12px 24px.
  void button() {
    html_ += "<tr><td align=\"center\" style=\"padding:24px;\"><table role=\"presentation\" "
             "cellpadding=\"0\" cellspacing=\"0\" class=\"btn\"><tr><td bgcolor=\"" +
             accent_ + "\" style=\"border-radius:4px;\"><a href=\"" + trackedLink("cta") +
             "\" style=\"display:inline-block;padding:14px 28px;font-family:Arial,sans-serif;"
             "font-size:16px;font-weight:bold;color:#ffffff;text-decoration:none;"
             "border-radius:4px;\">" +
             words(between(2, 4)) + "</a></td></tr></table></td></tr>";
  }

  void quote() {
    html_ += "<tr><td style=\"padding:24px 32px;font-family:Georgia,serif;font-style:italic;"
             "font-size:18px;line-height:28px;color:#444444;border-left:4px solid " +
             accent_ + ";\">&ldquo;" + words(between(15, 40)) +
             "&rdquo;<br><span "
             "style=\"font-style:normal;font-size:13px;color:#999999;\">&mdash; " +
             words(2) + "</span></td></tr>";
  }

  void footer() {
    html_ += "<tr><td align=\"center\" style=\"padding:24px;background:#fafafa;font-family:"
             "Arial,sans-serif;font-size:12px;line-height:18px;color:#999999;\">";
    // The name serves as link path, image file and alt text, so it must be fit for all three
    // without escaping.
    for (const char* network : {"facebook", "twitter", "instagram", "linkedin"}) {
      html_ += "<a href=\"" + trackedLink(network) +
               "\" style=\"display:inline-block;"
               "margin:0 6px;\"><img class=\"icon\" src=\"https://cdn." +
               domain() + "/social/" + network + ".png\" width=\"24\" height=\"24\" alt=\"" +
               network + "\"></a>";
    }
    html_ += "<p style=\"margin:16px 0 0;\">" + words(between(10, 25)) + "<br>" + brand_ +
             ", 1 Example Street, Springfield</p><p style=\"margin:8px 0 0;\"><a href=\"" +
             trackedLink("unsubscribe") +
             "\" style=\"color:#999999;\">Unsubscribe</a> &middot; <a href=\"https://" + domain() +
             "/preferences?u=" + token(32) +
             "\" style=\"color:#999999;\">Preferences</a></p></td></tr>";
  }

  // Uses a fresh 32-character token for the address, so the image differs from one newsletter to
  // the next.
  void pixel() {
    html_ += "<img src=\"https://t." + domain() + "/open/" + token(32) +
             ".gif\" width=\"1\" height=\"1\" alt=\"\" style=\"display:block;width:1px;"
             "height:1px;border:0;\">";
  }

  void quotedHistory() {
    html_ += "<div>On Mon, 3 Jun 2024 at 10:00, " + brand_ +
             " &lt;news@example.com&gt; wrote:</div><blockquote type=\"cite\" "
             "style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex;\"><p>" +
             words(between(20, 60)) + "</p><p>" + words(between(20, 60)) + "</p></blockquote>";
  }

  std::mt19937 random_;
  bool small_ = false;
  // Emptied at the start of write() and shared by all section methods; it holds a complete
  // document only once write() has closed the body.
  std::string html_;
  std::string brand_;
  std::string accent_;
};

} // namespace

// Draws newsletters until count of them fit the size range; those outside are dropped, but their
// draws stay spent. The result still depends on the seed alone, and a larger count with the same
// seed only appends to the smaller corpus.
std::vector<std::string> generatedSmallNewsletters(std::size_t count, uint32_t seed) {
  constexpr std::size_t smallest = 3 * 1024;
  constexpr std::size_t largest = 15 * 1024;
  NewsletterWriter writer(seed, true);
  std::vector<std::string> corpus;
  corpus.reserve(count);
  while (corpus.size() < count) {
    std::string html = writer.write();
    // Sizes are in bytes, from 3072 to 15360 inclusive, so text in other scripts weighs more than
    // its character count. The loop has no limit on attempts: if changed markup pushed every
    // newsletter out of this range, it would not end.
    if (html.size() >= smallest && html.size() <= largest) {
      corpus.push_back(std::move(html));
    }
  }
  return corpus;
}

// Keeps whatever size comes out, so exactly count newsletters are written, and a count of 0 gives
// an empty corpus.
std::vector<std::string> generatedNewsletters(std::size_t count, uint32_t seed) {
  NewsletterWriter writer(seed);
  std::vector<std::string> corpus;
  corpus.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    corpus.push_back(writer.write());
  }
  return corpus;
}

} // namespace zarodido::bench
