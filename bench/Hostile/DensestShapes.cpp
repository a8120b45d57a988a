// The densest shape of every reader of outside text: the shortest input that makes the reader
// create one more object (a value, a field, an item, a line, a token), repeated to the size. A
// reader that keeps one record per token holds the most on this shape, so its memory column here
// is the reader's bound: what it keeps per token (a view, an offset, a compact record) against
// the bytes a token takes at least. Each comment names the token and what the reader makes of it.

#include "HostileShapes.h"

#include "AI/AIContentSanitizer.h"
#include "AI/AIPromptBuilder.h"
#include "AI/AITextLines.h"
#include "AI/SSEParser.h"
#include "Auth/OAuthLoopbackRequest.h"
#include "Desktop/OTPDetector.h"
#include "Desktop/UnsubscribeDetector.h"
#include "Desktop/UnsubscribeParser.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCPRedactor.h"
#include "MCPKit/MCPSanitizer.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/TOMLBlock.h"
#include "MCPKit/XLSXText.h"
#include "MIME/BounceParser.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/QuotedHistory.h"
#include "MIME/ReplyQuote.h"
#include "Net/IMAP/IMAPResponseParser.h"
#include "Rendering/BrandIndicators.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Rendering/HTML/HTMLTextExtractor.h"
#include "Rendering/RenderPlanner.h"
#include "Rendering/SenderThumbnail.h"
#include "Support/JSON/JSON.h"
#include "Workflows/WorkflowCoding.h"
#include "Workflows/WorkflowPolicy.h"
#include "Workflows/WorkflowTemplate.h"

#ifdef BRISVANE_BENCH_VCARDS
#include "Contacts/ContactPhotoVCards.h"
#endif

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <span>

namespace zarodido::bench {

namespace {

std::size_t parseJSON(const std::string& text) {
  try {
    return json::parse(text).size();
  } catch (const json::DecodeError&) {
    return 0;
  }
}

std::size_t parseIMAP(const std::string& text) {
  try {
    return static_cast<std::size_t>(IMAPResponseParser::parse(text).responseCase());
  } catch (const std::exception&) {
    return 0;
  }
}

std::size_t parseMessage(const std::string& text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  return DefaultMIMEParser().parse(bytes, MIMELimits::standard()).textBody.value_or("").size();
}

std::size_t parseHeaders(const std::string& text) {
  return MIMEHeaderCodec::buildParsedHeaders(MIMEHeaderCodec::parseRawHeaders(text)).to.size();
}

std::size_t sanitizeForAI(const std::string& text) {
  const AIContentSanitizerOptions options(1, 6, 20'000, 0.7, true, 4'000'000);
  return AIContentSanitizer().sanitize(text, options).text.size();
}

std::size_t plainText(const std::string& text) {
  const PlainTextOptions options{1'000'000, true, true, 8'000'000, 64};
  return DefaultPlainTextSanitizer().plainText(text, options).text.size();
}

std::size_t judgeLoopback(const std::string& head) {
  return static_cast<std::size_t>(
      judgeOAuthLoopbackRequest(head, 8080, "/callback", "state-0123456789").page.status);
}

/// The display plan of a message body, as the reader asks for it.
std::size_t planBody(const std::string& html) {
  RenderPlanInput input;
  input.rawHTML = html;
  input.plainText = "plain";
  input.blockTrackers = true;
  return RenderPlanner::plan(input).document.size();
}

/// A sign-in request head of the loopback receiver whose target's query is the text.
std::string loopbackHead(std::string_view query) {
  return "GET /callback?" + std::string(query) + "&state=state-0123456789&code=c HTTP/1.1\r\n" +
         "Host: 127.0.0.1:8080\r\n";
}

} // namespace

std::vector<Shape> densestShapes() {
  std::vector<Shape> all;
  const auto add = [&](const char* name, Make make, Run run) {
    all.push_back(Shape{name, std::move(make), std::move(run)});
  };

  // ---- JSON: one value per "0,", one string per "\"\",", one container per "{}," ----------------
  add("json/densestNumbers", around("[", "0,", "0]"), parseJSON);
  add("json/densestStrings", around("[", "\"\",", "\"\"]"), parseJSON);
  add("json/densestArrays", around("[", "[],", "[]]"), parseJSON);
  add("json/densestMembers", around("[{", "\"\":0,", "\"\":0}]"), parseJSON);
  // A workflow's conditions: one text value per "\"\",".
  add("json/densestWorkflowValues",
      around(R"({"name":"x","trigger":{"type":"new_message"},"conditions":[{"type":"subject","values":[)",
             R"("",)", R"(""]}],"actions":[{"type":"archive"}]})"),
      [](const std::string& text) {
        try {
          return WorkflowCoding::decodeSpec(json::parse(text)).conditions.size();
        } catch (const std::exception&) {
          return std::size_t{0};
        }
      });
  // The shortest values whose tree the reader still takes (shorter ones pass its budget), decoded
  // while the tree lives, and the tree taken down with the conditions held, as a caller that
  // keeps the workflow does.
  add("json/workflowShortestReadValues",
      around(R"({"name":"x","trigger":{"type":"new_message"},"conditions":[{"type":"subject","values":[)",
             R"("abc",)", R"(""]}],"actions":[{"type":"archive"}]})"),
      [](const std::string& text) {
        try {
          std::optional<WorkflowSpec> spec;
          {
            const json::Value tree = json::parse(text);
            spec = WorkflowCoding::decodeSpec(tree);
          }
          return spec->conditions.size();
        } catch (const std::exception&) {
          return std::size_t{0};
        }
      });
  // The agent library's reader of frames: the same tree, behind its own budget.
  add("mcpJSON/densestStrings", around("{\"a\":[", "\"\",", "\"\"]}"),
      [](const std::string& text) { return mcpkit::JSON::object(text).has_value() ? 1u : 0u; });

  // ---- One-time codes: a candidate number per "1 " on a cued line, a line per "\n" ------------
  add("otp/densestCandidates", around("code ", "1 ", ""), [](const std::string& body) {
    return OTPDetector::detect("Your sign-in code", {body}).value_or("").size();
  });
  add("otp/densestLines", fill("\n"), [](const std::string& body) {
    return OTPDetector::detect("Your sign-in code", {body}).value_or("").size();
  });
  add("otp/densestRedactLines", around("code\n", "\n", ""),
      redactedCodes());
  add("otp/densestRedactCandidates", around("code ", "1 ", ""),
      redactedCodes());

  // ---- Tickets: a line per "\n", a word per "a " ----------------------------------------------
  add("tickets/densestLines", fill("\n"), ticketsFromText());
  add("tickets/densestWords", fill("a "), ticketsFromText());
  add("tickets/densestScripts", fill("<script type=\"application/ld+json\">[]</script>"), ticketsFromHTML());
  // A blank or a digit per byte inside one loop of a pattern: the run a pattern reads as one token.
  add("tickets/densestVenueBlanks", around("Venue:", " ", "Town Hall"), ticketsFromText());
  add("tickets/densestSeatBlanks", around("Seat", " ", "12A"), ticketsFromText());
  add("tickets/densestDateBlanks", around("Departs 3", " ", "March 2026 14:05"), ticketsFromText());
  add("tickets/densestNightDigits", around("", "7", " nights"), ticketsFromText());
  add("tickets/densestTypeBlanks",
      around("<script type", " ", "=\"application/ld+json\">[]</script>"), ticketsFromHTML());
  // A reservation object per "{}," of a JSON-LD array.
  add("tickets/densestJSONLDObjects",
      around("<script type=\"application/ld+json\">[", "{},", "{}]</script>"), ticketsFromHTML());
  // The same inside the comment some senders wrap a script in.
  add("tickets/densestCommentedJSONLDObjects",
      around("<script type=\"application/ld+json\"><!--[", "{},", "{}]--></script>"), ticketsFromHTML());
  add("tickets/densestISOBlanks",
      around(R"(<script type="application/ld+json">{"@type":"EventReservation","reservationFor":{)"
             R"("name":"Gala","startDate":"2026-03-14T09:30)",
             " ", R"(Z"}}</script>)"),
      ticketsFromHTML());

  // ---- Unsubscribe: an item per "<>", a query piece per "a&", a token per "a " ------------------
  add("unsubscribe/densestItems", fill("<>"), [](const std::string& header) {
    return UnsubscribeParser::parse(header, std::nullopt).has_value() ? 1u : 0u;
  });
  add("unsubscribe/densestMailtoQuery", around("<mailto:a@b.example?", "a&", ">"),
      [](const std::string& header) {
        return UnsubscribeParser::parse(header, std::nullopt).has_value() ? 1u : 0u;
      });
  add("unsubscribeText/densestTokens", around("unsubscribe ", "a ", ""),
      [](const std::string& text) { return UnsubscribeDetector::detect({text}).has_value() ? 1u : 0u; });
  add("unsubscribeText/densestLines", fill("\n"),
      [](const std::string& text) { return UnsubscribeDetector::detect({text}).has_value() ? 1u : 0u; });

  // ---- The AI content sanitizer, the prompt and answer lines -----------------------------------
  add("aiSanitizer/densestLines", fill("\n"), sanitizeForAI);
  add("aiSanitizer/densestWords", fill("a "), sanitizeForAI);
  add("aiSanitizer/densestTags", fill("<a>"), sanitizeForAI);
  add("aiSanitizer/densestDigits", fill("1 "), sanitizeForAI);
  add("aiPrompt/densestLines", fill("\n"), [](const std::string& text) {
    const AIPromptBuilder builder("0123456789abcdef0123456789abcdef", 20'000);
    AIThreadInput thread;
    thread.subject = "x";
    thread.messages.push_back(AIMessageInput{});
    thread.messages.back().body = text;
    return builder.summarize(thread, "").user.size();
  });
  add("aiLines/densestLines", fill("a\n"),
      [](const std::string& text) { return ai_lines::trimmingPunctuation(text).size(); });

  // A blank per byte inside the hidden-picture pattern's loop around "=".
  add("aiSanitizer/densestPixelBlanks", around("x<img width", " ", "=\"1\">y"), sanitizeForAI);

  // ---- Streamed answers: an event per "data\n\n" (the id carried by every one) -----------------
  const Run feedSSE = [](const std::string& text) {
    // As the streaming transport reads: each event taken as it completes.
    SSEParser parser(SSEParser::transportLineLimit);
    std::size_t events = 0;
    parser.feed(text, [&events](SSEEvent&&) { ++events; });
    return events;
  };
  add("aiStream/densestEvents", fill("data\n\n"), feedSSE);
  add("aiStream/densestEventsWithId", around("id: 0123456789abcdef\n", "data\n\n", ""), feedSSE);
  add("aiStream/densestDataLines", around("", "data\n", "\n"), feedSSE);

  // ---- Workflow templates: a placeholder per "{{subject}}" ------------------------------------
  add("workflowTemplate/densestPlaceholders", fill("{{subject}}"), [](const std::string& text) {
    return WorkflowTemplate::render(text, {{"subject", ""}}).size();
  });
  // A placeholder no value fills per "{{a}}": filled with nothing, and named by validation.
  add("workflowTemplate/densestUnknownPlaceholders", fill("{{a}}"), [](const std::string& text) {
    return WorkflowTemplate::render(text, {{"subject", "x"}, {"sender_name", "y"}}).size();
  });
  add("workflowPolicy/densestUnknownPlaceholders", fill("{{a}}"), [](const std::string& text) {
    WorkflowSpec spec;
    spec.name = "x";
    spec.trigger = WorkflowTrigger::onNewMessage();
    spec.conditions.push_back(WorkflowCondition::subject({"x"}));
    spec.actions.push_back(WorkflowAction::draftReply(text, std::nullopt));
    return WorkflowPolicy::problems(spec, {}, std::nullopt, WorkflowLimits()).size();
  });

  // ---- Messages: a field per "X:\n", a mailbox per "a@b,", an id per "<a@b>", a parameter per
  // ";a=", a continuation segment per ";a*1=" -----------------------------------------------
  add("mime/densestHeaderFields", around("", "X:\n", "\nbody\n"), parseMessage);
  add("mime/densestParts",
      around("Content-Type: multipart/mixed; boundary=b\r\n\r\n", "--b\r\n\r\n", "--b--\r\n"),
      parseMessage);
  add("mimeHeaders/densestFields", fill("X:\n"), parseHeaders);
  add("mimeHeaders/densestFieldsBareCR", fill("X:\r"), parseHeaders);
  // One encoded word first: every field after it is written again, decoded or not.
  add("mimeHeaders/densestFieldsAfterAWord", around("Subject: =?utf-8?q?a?=\n", "X:\n", ""),
      parseHeaders);
  add("mimeHeaders/densestAddresses", around("To: ", "a@b,", "\r\n\r\n"), parseHeaders);
  add("mimeHeaders/densestReferences", around("References: ", "@ ", "\r\n\r\n"), parseHeaders);
  add("mimeHeaders/densestAddressFields", fill("To:a@b\n"), parseHeaders);
  add("mimeHeaders/densestReferenceFields", fill("References:@\n"), parseHeaders);
  add("mimeHeaders/densestNamelessFields", fill(":\n"), parseHeaders);
  add("mime/densestAddressList", fill("a@b,"),
      [](const std::string& text) { return MIMEHeaderCodec::parseAddressList(text).size(); });
  add("mime/densestAddressListEntries", fill(","),
      [](const std::string& text) { return MIMEHeaderCodec::parseAddressList(text).size(); });
  add("mime/densestMessageIDs", fill("<a>"),
      [](const std::string& text) { return MIMEHeaderCodec::parseMessageIDs(text).size(); });
  add("mime/densestBareMessageIDs", fill("@ "),
      [](const std::string& text) { return MIMEHeaderCodec::parseMessageIDs(text).size(); });
  const Run parameters = [](const std::string& text) {
    return MIMEHeaderCodec::parseDecodedParameterized(text).parameters.size();
  };
  add("mimeParameters/densestParameters", around("text/plain", ";a=", ""), parameters);
  add("mimeParameters/densestPieces", around("text/plain", ";", ""), parameters);
  add("mimeParameters/densestContinuations", around("text/plain", ";a*1=", ""), parameters);
  add("mimeParameters/densestExtended", around("text/plain", ";a*=", ""), parameters);
  // Names that differ, the shortest first: one decoded entry per piece.
  add("mimeParameters/densestDistinctNames",
      [](std::size_t n) {
        std::string out = "text/plain";
        for (uint32_t i = 0; out.size() < n; ++i) {
          out.push_back(';');
          for (uint32_t rest = i;; rest /= 36) {
            out.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[rest % 36]);
            if (rest < 36)
              break;
          }
          out.push_back('=');
        }
        return out;
      },
      parameters);
  add("mime/densestDateTokens", fill("a "), [](const std::string& text) {
    return MIMEHeaderCodec::parseDate(text).has_value() ? 1u : 0u;
  });

  // ---- Quoted history, plain text, reply quoting: a line per "\n" ------------------------------
  add("quotedHistory/densestLines", fill("\n"),
      [](const std::string& text) { return QuotedHistory::split(text).fresh.size(); });
  add("quotedHistory/densestHTMLQuotes", fill("<blockquote>"),
      [](const std::string& text) { return QuotedHistory::collapseHTML(text).size(); });
  add("plainText/densestLines", fill("\n"), plainText);
  add("plainText/densestWords", fill("a "), plainText);
  add("plainText/densestTags", fill("<p>"), plainText);
  add("replyQuote/densestLines", fill("\n"),
      [](const std::string& text) { return ReplyQuote::quote(text).size(); });
  add("replyQuote/densestShortLines", fill("a\n"),
      [](const std::string& text) { return ReplyQuote::quote(text).size(); });

  // ---- Bounces: a line per "\n" of a report, an id per "<" --------------------------------------
  add("bounce/densestLines",
      around("From: MAILER-DAEMON@x.example\r\nSubject: Undelivered Mail\r\n"
             "Content-Type: text/plain\r\n\r\n",
             "\n", ""),
      [](const std::string& text) { return BounceParser::parse(text).has_value() ? 1u : 0u; });

  const std::string reportHead =
      "From: MAILER-DAEMON@x.example\r\nSubject: Undelivered Mail\r\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: message/delivery-status\r\n\r\n";
  add("bounce/densestStatusBlocks", around(reportHead, "a:\n\n", "\r\n--b--\r\n"),
      [](const std::string& text) { return BounceParser::parse(text).has_value() ? 1u : 0u; });
  add("bounce/densestRecipients",
      [reportHead](std::size_t n) {
        std::string out = reportHead;
        for (std::size_t i = 0; out.size() < n; ++i)
          out += "final-recipient:" + std::to_string(i) + "\n\n";
        return out + "\r\n--b--\r\n";
      },
      [](const std::string& text) { return BounceParser::parse(text).has_value() ? 1u : 0u; });
  // A blank per byte between a typed field's type and its ";".
  add("bounce/densestTypeBlanks",
      around(reportHead + "Final-Recipient: rfc822; a@b.example\nDiagnostic-Code: smtp", " ",
             "; 550 x\n\r\n--b--\r\n"),
      [](const std::string& text) { return BounceParser::parse(text).has_value() ? 1u : 0u; });
  add("bounce/densestProseAddresses",
      around("From: MAILER-DAEMON@x.example\r\nSubject: Undelivered Mail\r\n"
             "Content-Type: text/plain\r\n\r\n",
             "a@bc ", ""),
      [](const std::string& text) { return BounceParser::parse(text).has_value() ? 1u : 0u; });

  // ---- HTML to text: an element per "<p>", a text run per "a<b>" -------------------------------
  add("htmlText/densestElements", fill("<p>"),
      [](const std::string& html) { return HTMLTextExtractor::extract(html, 64, true).text.size(); });
  add("htmlText/densestBreaks", fill("<br>"),
      [](const std::string& html) { return HTMLTextExtractor::extract(html, 64, true).text.size(); });

  // ---- Sender pictures: a blank per byte inside the attribute pattern's loop around "=" ---------
  add("thumbnail/densestAttributeBlanks", around("<img src", " ", "=\"https://x.test/logo.png\">"),
      [](const std::string& html) { return SenderThumbnail::candidates(html).size(); });

  // ---- Brand indicators: a label per "a.", a tag per "a;", a segment per ";" ---------------------
  add("orgDomain/densestLabels", around("", "a.", "example"),
      [](const std::string& host) { return BrandIndicators::organizationalDomain(host).size(); });
  add("orgDomain/densestEmptyLabels", around("a", ".", "example"),
      [](const std::string& host) { return BrandIndicators::organizationalDomain(host).size(); });
  add("dmarcRecord/densestTags", around("v=DMARC1;p=reject", ";a", ""),
      [](const std::string& record) { return BrandIndicators::parseDMARC(record).has_value() ? 1u : 0u; });
  add("dmarcRecord/densestDistinctTags",
      [](std::size_t n) {
        std::string out = "v=DMARC1;p=reject";
        for (std::size_t i = 0; out.size() < n; ++i) {
          out.push_back(';');
          out += std::to_string(i);
        }
        return out;
      },
      [](const std::string& record) { return BrandIndicators::parseDMARC(record).has_value() ? 1u : 0u; });
  add("authResults/densestSegments", around("mx.example;", ";", "dmarc=pass header.from=a.example"),
      [](const std::string& field) {
        return BrandIndicators::dmarcPass({field}, "a.example", std::vector<std::string>{"mx.example"})
                   ? 1u
                   : 0u;
      });
  add("authResults/densestTokens", around("mx.example; dmarc=pass ", "a ", "header.from=a.example"),
      [](const std::string& field) {
        return BrandIndicators::dmarcPass({field}, "a.example", std::vector<std::string>{"mx.example"})
                   ? 1u
                   : 0u;
      });

  // ---- The loopback sign-in: a query item per "a&", a head line per "\r\n" --------------------
  add("oauthLoopback/densestQueryItems",
      [](std::size_t n) { return loopbackHead(repeated("a&", n)); }, judgeLoopback);
  add("oauthLoopback/densestHeadLines",
      [](std::size_t n) { return loopbackHead("x") + repeated("\r\n", n); }, judgeLoopback);
  add("oauthLoopback/densestRequestLineParts",
      [](std::size_t n) { return "GET" + repeated(" a", n) + "\r\nHost: 127.0.0.1:8080\r\n"; },
      judgeLoopback);

  // ---- IMAP responses: a token per "a ", a list value per "a ", a number per "1 " or "1,", an
  // attribute per "a a " ---------------------------------------------------------------------
  add("imapCapability/densestTokens", around("* CAPABILITY", " a", ""), parseIMAP);
  add("imapEnabled/densestTokens", around("* ENABLED", " a", ""), parseIMAP);
  add("imapFlags/densestFlags", around("* FLAGS (", "a ", ")"), parseIMAP);
  add("imapSearch/densestNumbers", around("* SEARCH", " 1", ""), parseIMAP);
  add("imapESearch/densestSequenceSet", around("* ESEARCH (TAG \"a\") UID ALL 1", ",1", ""),
      parseIMAP);
  add("imapVanished/densestSequenceSet", around("* VANISHED (EARLIER) 1", ",1", ""), parseIMAP);
  add("imapFetch/densestListAtoms", around("* 1 FETCH (X (", "a ", "))"), parseIMAP);
  add("imapFetch/densestNestedLists", around("* 1 FETCH (X (", "()", "))"), parseIMAP);
  add("imapCode/densestArguments", around("* OK [X", " a", "] text"), parseIMAP);
  add("imapTagged/densestCodeArguments", around("a1 OK [X", " a", "] text"), parseIMAP);
  add("imapStatus/densestItems", around("* STATUS INBOX (", "a 1 ", ")"), parseIMAP);
  add("imapList/densestAttributes", around("* LIST (", "\\a ", ") \"/\" INBOX"), parseIMAP);

  // ---- The agent side: config arrays, redaction, plain text ----------------------------------
  add("tomlBlock/densestArrayStrings",
      around("[mcp_servers.brisvane]\ncommand = \"x\"\nargs = [", "\"\",", "\"\"]\n"),
      [](const std::string& text) {
        try {
          return mcpkit::TOMLBlock::parse(text, "brisvane").has_value() ? 1u : 0u;
        } catch (const std::exception&) {
          return 0u;
        }
      });
  add("tomlBlock/densestLines", around("[mcp_servers.brisvane]\n", "\n", ""),
      [](const std::string& text) { return mcpkit::TOMLBlock::removing("brisvane", text).size(); });
  // An agent's address argument: a domain label per "a.", a local-part piece per "a.".
  add("mcpAddress/densestLabels", around("a@", "a.", "example"),
      [](const std::string& text) { return mcpkit::MCPService::validAddress(text) ? 1u : 0u; });
  add("mcpAddress/densestLocalPieces", around("", "a.", "a@example"),
      [](const std::string& text) { return mcpkit::MCPService::validAddress(text) ? 1u : 0u; });
  add("mcpRedactor/densestWords", fill("a "),
      [](const std::string& text) { return mcpkit::MCPRedactor::scrub(text, 200).size(); });
  add("mcpSanitizer/densestTags", fill("<a>"), [](const std::string& text) {
    return mcpkit::MCPSanitizer::plainText(text, 4000).text.size();
  });
  add("mcpSanitizer/densestLines", fill("\n"), [](const std::string& text) {
    return mcpkit::MCPSanitizer::plainText(text, 4000).text.size();
  });
  // ---- Display planning: a selector per "a,", a rule per "a{}" or "a{width:0}", a declaration
  // per "a:0;" in a style attribute (up to the filter's cap, on element after element) -----------
  add("renderSheet/densestSelectors", around("<style>", "a,", "a{}</style><p>x</p>"), planBody);
  add("renderSheet/densestSizedSelectors", around("<style>", "a,", "a{width:0}</style><p>x</p>"),
      planBody);
  add("renderSheet/densestRules", around("<style>", "a{}", "</style><p>x</p>"), planBody);
  add("renderSheet/densestSizedRules", around("<style>", "a{width:0}", "</style><p>x</p>"),
      planBody);
  add("renderSheet/densestMediaRules", around("<style>", "@media all{a{width:0}}", "</style><p>x</p>"),
      planBody);
  // A hiding class per ".aN," (names that differ), and a selector of one class per ".aN,".
  const auto classes = [](std::string body) {
    return [body](std::size_t n) {
      std::string out = "<style>";
      for (std::size_t i = 0; out.size() < n; ++i)
        out += ".a" + std::to_string(i) + ",";
      return out + "a{" + body + "}</style><p class=\"a1\">x</p>";
    };
  };
  add("renderSheet/densestHidingClasses", classes("display:none"), planBody);
  add("renderSheet/densestSizedClasses", classes("width:0"), planBody);
  // An open element per "<b style=...>" of a kilobyte (styles held while elements are open).
  add("renderStyle/densestOpenStyles", fill("<b style=\"" + repeated("a:0;", 1024) + "\">"), planBody);
  add("renderStyle/densestDeclarations",
      fill("<a style=\"" + repeated("a:0;", 20'000) + "\">x</a>"), planBody);
  add("renderStyle/densestLonghands",
      fill("<a style=\"" + repeated("width:0;", 20'000) + "\">x</a>"), planBody);

  add("xlsxDateFormat/densestSections", fill(";"),
      [](const std::string& text) { return mcpkit::XLSXText::isDateFormat(text) ? 1u : 0u; });

#ifdef BRISVANE_BENCH_VCARDS
  // ---- Contact cards: a line per "\n", a folded piece per "\n ", an address per "EMAIL:\n" -------
  const Run cards = [](const std::string& text) {
    return brisvane::ContactPhotoVCards::parse(text, "cards.vcf").size();
  };
  add("vcard/densestLines", around("BEGIN:VCARD\n", "\n", "END:VCARD\n"), cards);
  add("vcard/densestFolds", around("BEGIN:VCARD\nNOTE:", "=\n ", "\nEND:VCARD\n"), cards);
  // Quoted-printable soft breaks: a physical line per "=\n".
  add("vcard/densestSoftBreaks",
      around("BEGIN:VCARD\nNOTE;ENCODING=QUOTED-PRINTABLE:", "=\n", "\nEND:VCARD\n"), cards);
  add("vcard/densestEmails", around("BEGIN:VCARD\n", "EMAIL:\n", "END:VCARD\n"), cards);
  // A parameter per ";a" of a photo.
  add("vcard/densestPhotoParameters", around("BEGIN:VCARD\nEMAIL:a@b.example\nPHOTO", ";a", ":x\nEND:VCARD\n"),
      cards);
#endif
  return all;
}

} // namespace zarodido::bench
