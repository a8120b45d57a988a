#pragma once

// A mailbox shaped as people's mail is, for the screens that show mail: a 200-character subject
// from a 200-character name to twenty recipients with long unbroken words and URLs; a report with a
// table far wider than any reader pane; a fixed-width newsletter laid out in tables with inline
// pictures; a message in Hebrew and Arabic (right-to-left); a sender whose domain imitates
// another (the reader's warning); a message with a wide inline picture; and enough ordinary mail
// dated today that the list scrolls. Each letter is a whole RFC 5322 message as a server
// delivers it.

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QString>

#include <string>
#include <vector>

namespace brisvane::testsupport::realmail {

struct Letter {
  /// What the screen check calls the reader showing it ("mail-" + kind).
  std::string kind;
  /// The subject as the list shows it (to find the row).
  std::string subject;
  std::string raw;
  /// Opened once in each set of screens (in the appearance the set starts in), not again after
  /// the live switch: what it shows draws as the other letters' widgets do, and each visit costs
  /// the check seconds.
  bool oncePerSet = false;
};

inline std::string dateHeader(const QDateTime& when) {
  return QLocale::c().toString(when.toUTC(), "ddd, d MMM yyyy hh:mm:ss").toStdString() + " +0000";
}

/// A PNG of `width` × `height`, base64 in lines of 76, as a MIME part carries it.
inline std::string pngPart(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  painter.drawLine(0, 0, width, height);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const QByteArray encoded = bytes.toBase64();
  std::string out;
  for (qsizetype at = 0; at < encoded.size(); at += 76) out += encoded.mid(at, 76).toStdString() + "\r\n";
  return out;
}

inline std::string base64Lines(const std::string& text) {
  const QByteArray encoded = QByteArray::fromStdString(text).toBase64();
  std::string out;
  for (qsizetype at = 0; at < encoded.size(); at += 76) out += encoded.mid(at, 76).toStdString() + "\r\n";
  return out;
}

/// An encoded word of UTF-8 text (a header in another script).
inline std::string encodedWord(const std::string& text) {
  return "=?UTF-8?B?" + QByteArray::fromStdString(text).toBase64().toStdString() + "?=";
}

inline std::string headers(const std::string& from, const std::string& to, const std::string& subject,
                           const std::string& id, const QDateTime& when, const std::string& extra = {}) {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@real.example>\r\nDate: " + dateHeader(when) + "\r\nMIME-Version: 1.0\r\n" + extra;
}

inline std::vector<Letter> letters(const QDateTime& now) {
  std::vector<Letter> out;
  // Twenty recipients with names, as a team announcement goes out.
  std::string twenty;
  for (int i = 1; i <= 20; ++i)
    twenty += (i > 1 ? ",\r\n " : "") + std::string("\"Colleague Number ") + std::to_string(i) + " of the Planning Group\" <colleague" +
              std::to_string(i) + "@planning-department.example.org>";
  const std::string longName =
      "Maximilian Alexander Bartholomew Fitzgerald-Worthington the Third, Senior Vice President of Strategic "
      "Partnerships and Regional Operations for Europe, the Middle East and Africa (EMEA)";
  const std::string longSubject =
      "Re: Fwd: URGENT — Updated agenda, venue change and travel arrangements for the annual regional planning "
      "offsite (please read before Thursday and confirm your attendance with the coordinator)";
  const std::string unbroken(180, 'x');
  const std::string url = "https://tracking.mailer.example.com/click/v2/aHR0cHM6Ly9leGFtcGxlLmNvbS9vZmZzaXRlLzIwMjQvYWdlbmRh"
                          "P3V0bV9zb3VyY2U9bmV3c2xldHRlciZ1dG1fbWVkaXVtPWVtYWlsJnV0bV9jYW1wYWlnbj1vZmZzaXRl/"
                          "registration-confirmation-and-travel-booking-form";
  out.push_back({"long-lines", longSubject,
                 headers("\"" + longName + "\" <max.fitzgerald-worthington@very-long-corporate-domain-name.example.com>",
                         twenty, longSubject, "long-lines", now.addSecs(-4 * 60),
                         "Cc: \"Assistant to the Regional Vice President\" <assistant@very-long-corporate-domain-name.example.com>\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n") +
                     "\r\nHello everyone,\r\n\r\nThe registration form is at " + url +
                     " and the reference code is " + unbroken +
                     ".\r\n\r\nPlease also read the attached agenda; the session list runs from nine to five with the "
                     "usual breaks, and the dinner is at the hotel on the waterfront.\r\n\r\nBest regards,\r\nMax\r\n"});

  // A report with a table of fourteen columns of figures: far wider than any reader.
  std::string table = "<table border=\"1\" cellpadding=\"6\" style=\"border-collapse:collapse;white-space:nowrap\"><tr>";
  const char* months[] = {"Region", "January", "February", "March", "April", "May", "June", "July",
                          "August", "September", "October", "November", "December", "Year total"};
  for (const char* month : months) table += std::string("<th>") + month + "</th>";
  table += "</tr>";
  for (const char* region : {"North-West Europe", "Southern Europe", "Middle East", "Sub-Saharan Africa"}) {
    table += std::string("<tr><td>") + region + "</td>";
    for (int m = 0; m < 13; ++m) table += "<td>1,234,567.89</td>";
    table += "</tr>";
  }
  table += "</table>";
  const std::string report = "<html><body><p>Hi all, the monthly figures are below.</p>" + table +
                             "<p>Questions to the finance team, please.</p></body></html>";
  out.push_back({"wide-table", "Monthly figures by region",
                 headers("Finance Team <finance@company.example>", "u1@example.test", "Monthly figures by region",
                         "wide-table", now.addSecs(-9 * 60),
                         "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n") +
                     "\r\n" + base64Lines(report)});

  // A fixed-width newsletter: nested layout tables 640 px wide and inline pictures.
  const std::string newsletter =
      "<html><body style=\"margin:0;background:#eeeeee\"><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">"
      "<tr><td align=\"center\"><table width=\"640\" cellpadding=\"0\" cellspacing=\"0\" style=\"width:640px;"
      "background:#ffffff\"><tr><td><img src=\"cid:banner@real.example\" width=\"640\" height=\"160\" alt=\"Spring "
      "sale\" style=\"display:block\"></td></tr><tr><td style=\"padding:24px;font-family:Georgia,serif;font-size:16px\">"
      "<h1 style=\"margin:0 0 12px\">The spring collection is here</h1><p>Forty new pieces for the garden and the "
      "terrace, hand-made in small workshops.</p><table width=\"592\"><tr><td width=\"296\"><img src=\"cid:chair@real.example\" "
      "width=\"280\" height=\"200\" alt=\"Chair\"></td><td width=\"296\"><p>The Linden chair, oiled oak, 189.00</p>"
      "<p><a href=\"https://shop.example.com/linden\">Shop now</a></p></td></tr></table></td></tr></table>"
      "</td></tr></table></body></html>";
  out.push_back({"newsletter", "The spring collection is here",
                 headers("Garden & Terrace <news@shop.example.com>", "u1@example.test", "The spring collection is here",
                         "newsletter", now.addSecs(-14 * 60),
                         "Content-Type: multipart/related; boundary=\"rel-1\"; type=\"text/html\"\r\n") +
                     "\r\n--rel-1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     base64Lines(newsletter) +
                     "--rel-1\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: "
                     "<banner@real.example>\r\nContent-Disposition: inline; filename=\"banner.png\"\r\n\r\n" +
                     pngPart(640, 160, QColor(0x2e, 0x7d, 0x5b)) +
                     "--rel-1\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: "
                     "<chair@real.example>\r\nContent-Disposition: inline; filename=\"chair.png\"\r\n\r\n" +
                     pngPart(280, 200, QColor(0x8d, 0x6e, 0x63)) + "--rel-1--\r\n"});

  // Right-to-left: a Hebrew sender and subject, a body in Hebrew and Arabic with numbers and
  // punctuation.
  const std::string rtlSubject = "פגישת צוות ביום חמישי: סדר היום המעודכן!";
  const std::string rtlBody = "שלום לכולם,\n\nהפגישה תתקיים ביום חמישי בשעה 15:30 בחדר 4. נא לאשר הגעה עד יום רביעי.\n\n"
                              "مرحباً بالجميع، الاجتماع يوم الخميس الساعة 3:30 مساءً. شكراً!\n\nתודה, דנה";
  out.push_back({"rtl", rtlSubject,
                 headers(encodedWord("דנה לוי") + " <dana@company.example>", "u1@example.test", encodedWord(rtlSubject),
                         "rtl", now.addSecs(-21 * 60),
                         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n") +
                     "\r\n" + base64Lines(rtlBody)});

  // A sender whose domain uses unusual characters: the reader warns that it may imitate another.
  out.push_back({"sender-warning", "Your account has been limited",
                 headers("\"PayPal Service\" <service@xn--pypal-4ve.com>", "u1@example.test", "Your account has been limited",
                         "sender-warning", now.addSecs(-28 * 60),
                         "Content-Type: text/plain; charset=utf-8\r\n") +
                     "\r\nWe noticed unusual activity. Confirm your details within 24 hours at "
                     "https://xn--pypal-4ve.com/secure/confirm-your-account-details-now to keep using your account.\r\n"});

  // A wide inline picture in an HTML body.
  const std::string photos = "<html><body><p>Photos from the site visit, the panorama first:</p>"
                             "<p><img src=\"cid:panorama@real.example\" width=\"1400\" height=\"300\" alt=\"Panorama\"></p>"
                             "<p>More on Monday.</p></body></html>";
  out.push_back({"inline-images", "Site visit photos",
                 headers("Bo Lind <bo@company.example>", "u1@example.test", "Site visit photos", "inline-images",
                         now.addSecs(-35 * 60), "Content-Type: multipart/related; boundary=\"rel-2\"; type=\"text/html\"\r\n") +
                     "\r\n--rel-2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + photos +
                     "\r\n--rel-2\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: "
                     "<panorama@real.example>\r\nContent-Disposition: inline; filename=\"panorama.png\"\r\n\r\n" +
                     pngPart(1400, 300, QColor(0x45, 0x6b, 0x9a)) + "--rel-2--\r\n"});

  // Ordinary mail of today, enough for the list to scroll.
  for (int i = 0; i < 24; ++i) {
    const std::string subject = "Notes from the call, part " + std::to_string(i + 1);
    out.push_back({"", subject,
                   headers("Ann Example <ann" + std::to_string(i) + "@company.example>", "u1@example.test", subject,
                           "plain-" + std::to_string(i), now.addSecs(-(40 + 11 * i) * 60),
                           "Content-Type: text/plain; charset=utf-8\r\n") +
                       "\r\nThanks for the call. The next one is on Monday.\r\n"});
  }
  return out;
}

} // namespace brisvane::testsupport::realmail
