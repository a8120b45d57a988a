#pragma once

// The text pieces of a reply or a forward: the subject with "Re:" or "Fwd:" unless a reply or
// forward prefix (in one of many languages) is already there, the References of a reply, the
// attribution line and the ">"-quoted text. Pure functions; safe on any thread; none fails.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/ParsedHeaders.h"
#include "Support/Time/Date.h"
#include "Support/Time/TimeZone.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::ReplyQuote {

/// The reply prefixes, lower case, without colon ("re", "aw", "sv", "回复", ...), in NFC.
const std::set<std::string>& replyPrefixes();
/// The forward prefixes, lower case, without colon ("fwd", "fw", "wg", "转发", ...), in NFC.
const std::set<std::string>& forwardPrefixes();

/// The subject trimmed, with "Re: " in front unless it already starts with a reply prefix (kept
/// as written); "Re:" alone for an empty subject.
std::string replySubject(std::string_view subject);
/// The same with "Fwd:" and the forward prefixes.
std::string forwardSubject(std::string_view subject);

/// The References of a reply: the parent's References (or, without any, its In-Reply-To) and its
/// Message-ID, duplicates (by normalizedKey) dropped keeping the first. With limit above 1 and
/// more identifiers than limit, the first one and the last limit - 1 are kept.
std::vector<InternetMessageID> references(const ParsedHeaders& replyingTo, int64_t limit);

/// "On <date>, <who> wrote:" or "<who> wrote:" without a date; who is "Name <address>", the
/// address alone, or "someone" without a sender. The date reads like "Mon, 1 Jan 2024 at 10:00
/// UTC" in the given zone (a zone name ending in GMT at offset zero reads UTC). One line.
std::string attribution(const std::optional<MailAddress>& from, std::optional<Date> date,
                        const TimeZone& timeZone);

/// A point in time as attribution and forwardedHeader write it: "Mon, 1 Jan 2024 at 10:00 UTC" in
/// the given zone (a zone name ending in GMT at offset zero reads UTC).
std::string readableDate(Date date, const TimeZone& timeZone);

/// The head of a forwarded message's block, every line ended by LF: the line
/// "---------- Forwarded message ----------", then "From: ", "Date: " (readableDate, nothing
/// without a date), "Subject: " and "To: " with the original's values (addresses in display form,
/// joined by ", "), and a "Cc: " line when the original had copies.
std::string forwardedHeader(const std::optional<MailAddress>& from, std::optional<Date> date,
                            std::string_view subject, const std::vector<MailAddress>& to,
                            const std::vector<MailAddress>& cc, const TimeZone& timeZone);

/// The text quoted for a reply: line breaks made LF, blank lines at the end dropped, "> " before
/// each line (">" before a line that already starts with ">" and as an empty line's whole text).
/// Only blank lines quote to the empty text.
std::string quote(std::string_view text);

/// attribution, one LF, then quote(originalText).
std::string quotedReply(std::string_view originalText, const std::optional<MailAddress>& from,
                        std::optional<Date> date, const TimeZone& timeZone);

/// Whether the subject starts with a prefix of the set: a ":" or "：" within the first 13
/// characters whose part before it, trimmed, lower-cased and cut before any "[" or "(", is in
/// the set. False for the empty subject.
bool hasPrefix(std::string_view subject, const std::set<std::string>& prefixes);

} // namespace zarodido::ReplyQuote
