/*
 * Builds eight raw messages for the test mailbox, with shapes() as the way in: it calls one
 * builder per letter, gives each its own minute before `now`, and pairs the text with the subject
 * used to find its row. A builder starts with headers(), and the CR LF that opens its body then
 * makes the blank line ending the header, so the extra fields it passes must close with their own
 * CR LF. RealMailbox appends these letters after those of letters() and delivers them in that
 * order. Apart from the dates the text is the same on each run, so longLogLastLine() can rebuild
 * the log instead of storing it.
 */
#pragma once

// The shapes of real mail that a reader pane on a laptop meets and that each once held the page
// wider than its view or cut it short: a patch with 200-column lines; a newsletter laid out at a
// fixed 900 px in nested tables; a message to 60 people; subjects and bodies in CJK, emoji and
// mixed directions; a signature picture 2,000 px wide; 40 attachments with long names; a
// delivery failure report; and a 5 MB log as a plain body. Each is a whole RFC 5322 message as a
// server delivers it (RealMail.h has the helpers).

#include "RealMail.h"

#include <string>
#include <vector>

namespace brisvane::testsupport::realmail {

/// How many bytes the long plain body has: over the 1,000,000 characters the reader gets of a
/// body at once.
inline constexpr std::size_t longLogBytes = 5'000'000;

inline std::string patchMail(const QDateTime& when) {
  std::string diff = "Signed-off-by: Ann Example <ann@kernel.example>\r\n---\r\n drivers/net/ethernet/vendor/"
                     "driver_main.c | 14 ++++++++------\r\n 1 file changed, 8 insertions(+), 6 deletions(-)\r\n\r\n"
                     "diff --git a/drivers/net/ethernet/vendor/driver_main.c b/drivers/net/ethernet/vendor/driver_main.c\r\n"
                     "--- a/drivers/net/ethernet/vendor/driver_main.c\r\n+++ b/drivers/net/ethernet/vendor/driver_main.c\r\n"
                     "@@ -1021,12 +1021,14 @@ static int vendor_probe(struct pci_dev *pdev, const struct pci_device_id *ent)\r\n";
  // The markers cycle through removed, added and context, which gives four lines of each over the
  // twelve.
  for (int i = 0; i < 12; ++i) {
    std::string line = (i % 3 == 0 ? "-" : i % 3 == 1 ? "+" : " ");
    line += "\tif (unlikely(!vendor_ring_descriptor_is_ready(adapter->rx_ring[queue_index], descriptor_index_" +
            std::to_string(i) + ", VENDOR_RING_FLAG_WAIT_FOR_COMPLETION | VENDOR_RING_FLAG_NO_INTERRUPT)))";
    while (line.size() < 200) line += " /* x */";
    // The padding grows in steps of eight characters and may pass 200, so the cut brings the line
    // to exactly 200, marker and tab included; it may end inside a padding comment. The text is
    // ASCII, so a cut by bytes splits no character.
    diff += line.substr(0, 200) + "\r\n";
  }
  // This subject and the one shapes() lists for the letter must stay identical: idOf() compares
  // the whole string, and visitMailbox() throws if a listed subject does not turn up in the list.
  return headers("Ann Example <ann@kernel.example>", "netdev@lists.example.org",
                 "[PATCH net-next v3 2/7] net: vendor: wait for ring descriptors before reading the receive queue",
                 "patch", when, "Content-Type: text/plain; charset=utf-8\r\n") +
         "\r\nThe receive path read descriptors before the device had written them.\r\n\r\n" + diff;
}

// The outer table follows the width of the view, while the one inside it sets both width and
// min-width to 900 px, so the layout does not give way in a narrower reader.
inline std::string fixedNewsletter(const QDateTime& when) {
  std::string html =
      "<html><body style=\"margin:0;background:#f4f4f4\"><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
      "border=\"0\"><tr><td align=\"center\"><table width=\"900\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
      "style=\"width:900px;min-width:900px;background:#ffffff\"><tr><td><table width=\"900\" cellpadding=\"0\" "
      "cellspacing=\"0\"><tr><td width=\"300\" style=\"padding:20px;font:bold 22px Arial\">Weekly Market Report</td>"
      "<td width=\"600\" align=\"right\" style=\"padding:20px;font:13px Arial;white-space:nowrap\">Issue 214 &middot; "
      "View in browser &middot; Forward to a colleague</td></tr></table></td></tr><tr><td><table width=\"900\"><tr>";
  // Three cells of 300 px fill the 900 px row; the table inside each is 276 px, which is 300 less
  // 12 px of padding on both sides.
  for (int column = 0; column < 3; ++column)
    html += "<td width=\"300\" valign=\"top\" style=\"padding:12px;font:14px Georgia\"><table width=\"276\"><tr><td>"
            "<h3 style=\"margin:0 0 8px\">Column " + std::to_string(column + 1) +
            "</h3><p>Rates held steady this week while the long end of the curve moved.</p></td></tr></table></td>";
  html += "</tr></table></td></tr></table></td></tr></table></body></html>";
  // The HTML is one line, longer than the 998 characters a mail line may hold, so it travels as
  // base64, which base64Lines() breaks after every 76 characters.
  return headers("Market Weekly <report@markets.example.com>", "u1@example.test", "Weekly Market Report, issue 214",
                 "fixed-newsletter", when, "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n") +
         "\r\n" + base64Lines(html);
}

inline std::string manyRecipients(const QDateTime& when) {
  // Both ends of the range are included, so people(1, 40) gives 40 addresses.
  auto people = [](int from, int to) {
    std::string out;
    // The comma, CR LF and space fold the header: a line that starts with a space continues the
    // field above it. With over 100 characters per address, 40 of them on one line would pass the
    // length limit. The first address gets no separator, so the result can follow "To: " or "Cc: "
    // directly.
    for (int i = from; i <= to; ++i)
      out += (i > from ? ",\r\n " : "") + std::string("\"Member ") + std::to_string(i) + " of the Steering Committee\" <member." +
             std::to_string(i) + ".of.the.committee@association-of-regional-offices.example.org>";
    return out;
  };
  // Members 1 to 40 go in To and 41 to 60 in Cc, 60 different people in all. people() ends without
  // a line break, so the Cc field needs the CR LF added after it.
  return headers("Chair <chair@association-of-regional-offices.example.org>", people(1, 40),
                 "Minutes of the steering committee, with actions for every member", "many-recipients", when,
                 "Cc: " + people(41, 60) + "\r\nContent-Type: text/plain; charset=utf-8\r\n") +
         "\r\nDear all,\r\n\r\nThe minutes are below; each member has one action.\r\n\r\nRegards,\r\nThe Chair\r\n";
}

inline std::string scripts(const QDateTime& when, const std::string& subject) {
  // The last paragraph is a run of CJK numerals with no space or line break, so it fits the column
  // only if the text may wrap between characters. The Arabic and Hebrew paragraphs carry Latin
  // words, numbers and an address, which makes the direction change within a line.
  const std::string body =
      "各位好，\n\n第三季度的评审会议定于周四下午三点举行。会議の資料は添付の通りです。회의 자료를 확인해 주세요。\n\n"
      "Status: 🚀 shipped, 👩🏽‍💻 reviewing, 🏳️‍🌈 pride month banner, 👨‍👩‍👧‍👦 family plan.\n\n"
      "ملخص: تم إطلاق الإصدار 3.2 (build 4471) يوم الخميس، والمراجعة القادمة في Q4 مع فريق Berlin.\n\n"
      "עדכון: הגרסה החדשה (v3.2) זמינה ב-https://example.com/release-notes ומחר נדבר על Q4.\n\n"
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  // Only the display name is encoded; the address in angle brackets has to stay plain ASCII. The
  // subject comes from the caller, so the header and the list lookup share one string.
  return headers(encodedWord("王小明 (Xiaoming Wang) 🌏") + " <xiaoming@company.example>", "u1@example.test",
                 encodedWord(subject), "scripts", when,
                 "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n") +
         "\r\n" + base64Lines(body);
}

inline std::string signaturePicture(const QDateTime& when) {
  // The picture has no width or height attribute, so its size comes from the PNG itself, 2000 px
  // across, unlike the pictures in RealMail.h, which state theirs.
  const std::string html = "<html><body><p>Hi,</p><p>The contract is signed; the copy follows by post.</p>"
                           "<p>Kind regards,<br>Dana Levi<br>Legal Counsel</p>"
                           "<p><img src=\"cid:signature@real.example\" alt=\"Company signature\"></p></body></html>";
  // The cid: address in the HTML must equal the Content-ID without its angle brackets, or the
  // picture is not found. The HTML ends without a line break and needs the CR LF before the next
  // boundary; pngPart() ends with one, so the closing boundary follows it directly.
  return headers("Dana Levi <dana.levi@lawfirm.example>", "u1@example.test", "Contract signed", "signature-picture", when,
                 "Content-Type: multipart/related; boundary=\"rel-3\"; type=\"text/html\"\r\n") +
         "\r\n--rel-3\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
         "\r\n--rel-3\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: "
         "<signature@real.example>\r\nContent-Disposition: inline; filename=\"signature.png\"\r\n\r\n" +
         pngPart(2000, 240, QColor(0x1f, 0x3a, 0x5f)) + "--rel-3--\r\n";
}

// The text part and the output of base64Lines() both end in CR LF, so each boundary added after
// them starts on a line of its own, as MIME requires.
inline std::string manyAttachments(const QDateTime& when) {
  std::string out = headers("Records Office <records@company.example>", "u1@example.test",
                            "Scanned documents for the audit (40 files)", "many-attachments", when,
                            "Content-Type: multipart/mixed; boundary=\"mix-1\"\r\n") +
                    "\r\n--mix-1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans are attached.\r\n";
  for (int i = 1; i <= 40; ++i) {
    // The number keeps the 40 names distinct; a name is 117 characters long for files 1 to 9 and
    // 118 from 10 on.
    const std::string name = "Quarterly-regional-audit-evidence-scan-" + std::to_string(i) +
                             "-signed-by-the-finance-director-and-countersigned-by-the-auditor-FINAL-v2.pdf";
    // The content is just a PDF header and a comment: for scan 1 that is 18 bytes, or 24
    // characters of base64. The letter is heavy in attachment rows, not in bytes.
    out += "--mix-1\r\nContent-Type: application/pdf; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
           base64Lines("%PDF-1.4\n% scan " + std::to_string(i) + "\n");
  }
  return out + "--mix-1--\r\n";
}

inline std::string bounce(const QDateTime& when) {
  // Three parts, as a delivery report has: the text for people, the status fields for programs,
  // and the headers of the returned message. The blank line after Reporting-MTA separates the
  // fields about the report from those about the recipient. Where a C++ literal ends without \r\n
  // the mail line goes on, so the address and the server's reply form one long line.
  return headers("Mail Delivery System <MAILER-DAEMON@mx.example.test>", "u1@example.test",
                 "Undelivered Mail Returned to Sender", "bounce", when,
                 "Content-Type: multipart/report; report-type=delivery-status; boundary=\"dsn-1\"\r\n") +
         "\r\n--dsn-1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThis is the mail system at host mx.example.test.\r\n\r\n"
         "I'm sorry to have to inform you that your message could not be delivered to one or more recipients.\r\n\r\n"
         "<a.very.long.mailbox.name.that.does.not.exist.anymore@subsidiary-of-the-regional-office.example.org>: host "
         "mx.subsidiary-of-the-regional-office.example.org[192.0.2.25] said: 550 5.1.1 <a.very.long.mailbox.name.that.does."
         "not.exist.anymore@subsidiary-of-the-regional-office.example.org>: Recipient address rejected: User unknown in "
         "virtual mailbox table\r\n"
         "--dsn-1\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.test\r\n\r\n"
         "Final-Recipient: rfc822; a.very.long.mailbox.name.that.does.not.exist.anymore@subsidiary-of-the-regional-office.example.org\r\n"
         "Original-Recipient: rfc822;a.very.long.mailbox.name.that.does.not.exist.anymore@subsidiary-of-the-regional-office.example.org\r\n"
         "Action: failed\r\nStatus: 5.1.1\r\nRemote-MTA: dns; mx.subsidiary-of-the-regional-office.example.org\r\n"
         "Diagnostic-Code: smtp; 550 5.1.1 <a.very.long.mailbox.name.that.does.not.exist.anymore@subsidiary-of-the-regional-"
         "office.example.org>: Recipient address rejected: User unknown in virtual mailbox table\r\n\r\n"
         "--dsn-1\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: User One <u1@example.test>\r\n"
         "To: a.very.long.mailbox.name.that.does.not.exist.anymore@subsidiary-of-the-regional-office.example.org\r\n"
         "Subject: Offsite travel\r\nMessage-ID: <sent-1@example.test>\r\n\r\n--dsn-1--\r\n";
}

/// The long log's text, its lines ended by CR LF.
inline std::string longLogBody() {
  std::string body;
  // The loop stops at the first line that reaches the limit, so the text passes it by less than
  // one line, under 70 bytes; the spare 200 avoid a second allocation.
  body.reserve(longLogBytes + 200);
  for (int line = 1; body.size() < longLogBytes; ++line)
    body += "2024-03-0" + std::to_string(1 + line % 9) + "T12:00:00Z worker-" + std::to_string(line % 16) +
            " INFO request " + std::to_string(line) + " served in " + std::to_string(line % 97) + " ms\r\n";
  return body;
}

/// The long log's last line, without its line end.
inline std::string longLogLastLine() {
  // Builds the whole 5 MB again on each call, so a caller that needs the line more than once
  // should keep it.
  const std::string body = longLogBody();
  // The final CR LF starts at size - 2; searching back from size - 3 skips it and finds the one
  // before the last line. This needs at least two lines in the body.
  const std::size_t start = body.rfind("\r\n", body.size() - 3);
  // For "ab\r\ncd\r\n" the size is 8 and start is 2, so this takes 8 - 2 - 4 = 2 characters from
  // position 4: "cd".
  return body.substr(start + 2, body.size() - start - 4);
}

// The body goes out as it is: ASCII in short lines ended by CR LF needs no transfer encoding, and
// base64 would add a third to its size.
inline std::string longLog(const QDateTime& when) {
  const std::string body = longLogBody();
  return headers("Build Robot <ci@builds.example.com>", "u1@example.test", "Nightly build log (5 MB)", "long-log", when,
                 "Content-Type: text/plain; charset=utf-8\r\n") +
         "\r\n" + body;
}

/// The subject of the letter in CJK, emoji and both directions.
inline const std::string scriptsSubject =
    "第三季度评审 📊 — مراجعة الربع الثالث (Q3 review) 🚀 会議 회의 ✅";

// The order matters to visitMailbox(): it opens the letters in this order and takes the last one,
// here the bounce, for the quick reply and the switch of appearance. The minutes skip 4 and 9,
// which letters() uses, so no two letters share a time. The kind "long-log" also triggers
// showWholeText().
inline std::vector<Letter> shapes(const QDateTime& now) {
  std::vector<Letter> out = {
      {"long-log", "Nightly build log (5 MB)", longLog(now.addSecs(-11 * 60))},
      {"patch", "[PATCH net-next v3 2/7] net: vendor: wait for ring descriptors before reading the receive queue",
       patchMail(now.addSecs(-2 * 60))},
      {"fixed-newsletter", "Weekly Market Report, issue 214", fixedNewsletter(now.addSecs(-3 * 60))},
      {"many-recipients", "Minutes of the steering committee, with actions for every member",
       manyRecipients(now.addSecs(-5 * 60))},
      {"scripts", scriptsSubject, scripts(now.addSecs(-6 * 60), scriptsSubject)},
      {"signature-picture", "Contract signed", signaturePicture(now.addSecs(-7 * 60))},
      {"many-attachments", "Scanned documents for the audit (40 files)", manyAttachments(now.addSecs(-8 * 60))},
      {"bounce", "Undelivered Mail Returned to Sender", bounce(now.addSecs(-10 * 60))},
  };
  // The entries above leave out the fourth member, which is false by default. Setting it here
  // makes openAll(false) pass over these letters after the switch.
  for (Letter& letter : out) letter.oncePerSet = true;
  return out;
}

} // namespace brisvane::testsupport::realmail
