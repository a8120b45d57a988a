// The Graph backend: delta refresh, metadata and search.

#include "Providers/GraphAPIBackend.h"

#include "Providers/APIPageGuard.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Providers/APIJSONReading.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/ISO8601.h"

#include <algorithm>
#include <charconv>
#include <strings.h>

namespace zarodido {

namespace {

// No subject or sender fields are asked for here, since refresh stores only flags and the received
// date; metadata called without headers uses the same selection.
constexpr const char* deltaSelection = "isRead,isDraft,flag,receivedDateTime";
constexpr const char* headerSelection =
    "internetMessageHeaders,subject,from,sender,toRecipients,ccRecipients,bccRecipients,replyTo,"
    "internetMessageId,sentDateTime,receivedDateTime,isRead,isDraft,flag";
constexpr const char* sizeExpansion = "singleValueExtendedProperties($filter=id eq 'Integer 0x0E08')";
// search tests this between pages, never inside one, so the list can end above it: at 9,900 ids
// one more page of 250 is still read and 10,150 are returned.
constexpr std::size_t searchLimit = 10000;

// The strict form without fractional seconds is tried first, then the form that permits them, so
// 10:00:00Z and 10:00:00.5Z both parse. A missing key and text that neither form accepts both give
// no date.
std::optional<Date> dateOf(const json::Value& object, std::string_view key) {
  const auto text = apijson::string(object, key);
  if (!text)
    return std::nullopt;
  if (auto date = parseISO8601(*text, ISO8601Fraction::forbidden))
    return date;
  return parseISO8601(*text, ISO8601Fraction::allowed);
}

// A decimal integer with an optional sign and digits only.
std::optional<int64_t> decimalInteger(const std::string& text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+')
    ++begin;
  // A lone sign has no digits and is rejected before parsing.
  if (begin == end || (*begin == '-' && begin + 1 == end))
    return std::nullopt;
  int64_t value = 0;
  // The stop position has to be the end of the text, so "12kB" gives no value rather than 12, and
  // a number beyond 64 bits is refused through the error code.
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

// The property tag of an extended property id such as "Integer 0x0E08": the type word in lower case
// and the tag's number, so that "Integer 0xe08", the form Graph writes back, names the same one.
std::optional<std::pair<std::string, unsigned long>> propertyTag(std::string_view id) {
  const auto space = id.find(' ');
  if (space == std::string_view::npos)
    return std::nullopt;
  const std::string_view number = id.substr(space + 1);
  // At least one digit must follow the 0x. The prefix is checked and skipped by hand because
  // from_chars does not accept it in base 16.
  if (number.size() < 3 || number[0] != '0' || (number[1] != 'x' && number[1] != 'X'))
    return std::nullopt;
  unsigned long tag = 0;
  const auto [stop, error] = std::from_chars(number.data() + 2, number.data() + number.size(), tag, 16);
  if (error != std::errc() || stop != number.data() + number.size())
    return std::nullopt;
  // "Integer 0x0E08" and "Integer 0xe08" both become the pair "integer" and 3592, so leading zeros
  // and letter case no longer matter.
  return std::pair(text::asciiLowercased(id.substr(0, space)), tag);
}

bool isSizeProperty(const std::string& id) {
  if (strcasecmp(id.c_str(), std::string(GraphAPIBackend::sizeProperty).c_str()) == 0)
    return true;
  const auto tag = propertyTag(id);
  // The test for a present tag matters: two absent optionals compare equal, so without it an
  // unparsable id could match an unparsable constant.
  return tag && tag == propertyTag(GraphAPIBackend::sizeProperty);
}

// The first property with the size id decides. If its value is missing or not a whole number, the
// size is unknown and later entries are not tried.
std::optional<int64_t> sizeOf(const json::Value& message) {
  for (const json::Value* property : apijson::objects(message, "singleValueExtendedProperties")) {
    const auto id = apijson::string(*property, "id");
    if (!id || !isSizeProperty(*id))
      continue;
    const auto value = apijson::string(*property, "value");
    return value ? decimalInteger(*value) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> formattedAddress(const json::Value& recipient) {
  const json::Value* address = apijson::member(recipient, "emailAddress");
  if (!address)
    return std::nullopt;
  const auto email = apijson::string(*address, "address");
  if (!email)
    return std::nullopt;
  std::optional<std::string> name = apijson::string(*address, "name");
  // A name that only repeats the address is dropped, so the address is not written twice in the
  // header.
  if (name && *name == *email)
    name.reset();
  return DefaultMessageBuilder::format(MailAddress(name, *email));
}

// Recipients without an address are skipped before the separator is added, so three entries with
// an unusable middle one still join as two with a single comma. If none is usable the result is
// absent, and headerPairs then leaves the header out instead of writing an empty one.
std::optional<std::string> formattedList(const json::Value& message, std::string_view key) {
  std::string joined;
  for (const json::Value* recipient : apijson::objects(message, key)) {
    const auto formatted = formattedAddress(*recipient);
    if (!formatted)
      continue;
    if (!joined.empty())
      joined += ", ";
    joined += *formatted;
  }
  if (joined.empty())
    return std::nullopt;
  return joined;
}

std::string withoutCharacter(const std::string& text, char removed) {
  std::string result;
  for (const char c : text)
    if (c != removed)
      result += c;
  return result;
}

/// One result of a metadata read: the id asked for and its metadata.
struct GraphMeta {
  std::string id;
  APIMessageMeta meta;
};

} // namespace

// Uses the message's own header list when Graph returns a non-empty one, keeping its order and any
// repeated names. Otherwise a basic set is rebuilt from the message's properties. The two sources
// are never mixed, so a header absent from a returned list is not filled in from the properties.
std::vector<APIHeaderPair> GraphAPIBackend::headerPairs(const json::Value& message) {
  std::vector<APIHeaderPair> pairs;
  const auto given = apijson::member(message, "internetMessageHeaders");
  if (given && given->is_array() && !given->empty()) {
    for (const json::Value* header : apijson::objects(message, "internetMessageHeaders")) {
      auto name = apijson::string(*header, "name");
      auto value = apijson::string(*header, "value");
      if (name && value)
        pairs.push_back({std::move(*name), std::move(*value)});
    }
    return pairs;
  }
  std::optional<std::string> from;
  if (const json::Value* sender = apijson::member(message, "from"))
    from = formattedAddress(*sender);
  if (from)
    pairs.push_back({"From", *from});
  // Sender is written only when its formatted text differs from From, or when From is absent; a
  // message sent by its own author gets From alone.
  if (const json::Value* sender = apijson::member(message, "sender"))
    if (const auto formatted = formattedAddress(*sender); formatted && formatted != from)
      pairs.push_back({"Sender", *formatted});
  for (const auto& [header, key] : {std::pair{"Reply-To", "replyTo"}, std::pair{"To", "toRecipients"},
                                    std::pair{"Cc", "ccRecipients"}, std::pair{"Bcc", "bccRecipients"}})
    if (const auto list = formattedList(message, key))
      pairs.push_back({header, *list});
  if (const auto subject = apijson::string(message, "subject"))
    pairs.push_back({"Subject", DefaultMessageBuilder::encodeText(*subject)});
  // The received date stands in when no sent date can be read; with neither, there is no Date
  // header.
  std::optional<Date> date = dateOf(message, "sentDateTime");
  if (!date)
    date = dateOf(message, "receivedDateTime");
  if (date)
    pairs.push_back({"Date", DefaultMessageBuilder::formatDate(*date)});
  if (const auto messageID = apijson::string(message, "internetMessageId"))
    pairs.push_back({"Message-ID", *messageID});
  return pairs;
}

// Picks the cheapest way to bring a folder up to date: nothing if it was refreshed recently, the
// changes since the stored delta link if there is one, or else a complete listing. A failed
// request throws out of here before lastRefresh is advanced, so the next call tries again.
void GraphAPIBackend::refresh(const APIBackendFolder& folder, APIAccountMailbox& box) {
  // Taken before the requests, so after a full listing lastRefresh marks when reading began;
  // changes made during a long listing are not counted as older than the refresh.
  const Date start = client_->clock()->now();
  struct Cursor {
    std::optional<std::string> deltaLink;
    bool enumerated = false;
    std::optional<Date> lastRefresh;
  };
  // The values are copied out so that the network calls below keep no reference into the mailbox
  // state. A folder not yet in the state gives an empty cursor and leads to a full listing.
  const Cursor cursor = box.read([&](const APIAccountState& state) {
    auto found = state.folders.find(folder.path);
    if (found == state.folders.end())
      return Cursor{};
    return Cursor{found->second.deltaLink, found->second.enumerated, found->second.lastRefresh};
  });
  // A link alone is not enough: it describes changes relative to a complete listing, so a folder
  // never fully enumerated takes the full path even when it has one.
  if (cursor.deltaLink && cursor.enumerated) {
    // With an interval of 60 seconds, a refresh 59 seconds ago ends the call here, while one
    // exactly 60 seconds ago lets it go on.
    if (cursor.lastRefresh &&
        start.timeIntervalSince(*cursor.lastRefresh) < client_->policy().refreshInterval)
      return;
    if (followDelta(*cursor.deltaLink, folder.path, box))
      return;
  }
  // Reached without a usable link, for a folder not yet enumerated, or when followDelta found its
  // link expired.
  fullDelta(folder, box);
  box.mutate([&](APIAccountState& state) {
    if (auto found = state.folders.find(folder.path); found != state.folders.end())
      found->second.lastRefresh = start;
  });
}

// Reads every page of changes before touching the state, then applies them in one mutation. An
// error on a later page therefore leaves both messages and link as they were, and the next refresh
// repeats the same changes. Returns false only for an expired link, which tells refresh to list
// the folder in full.
bool GraphAPIBackend::followDelta(const std::string& link, const std::string& path,
                                  APIAccountMailbox& box) {
  std::string url = client_->trustedLink(link);
  std::vector<json::Value> changes;
  std::optional<std::string> newLink;
  APIPageGuard pages;
  for (;;) {
    int status = 0;
    // Status 410 is accepted here so that an expired link arrives as a value to handle and not as
    // an exception.
    json::Value page = client_->getJSON(url, {410}, pageHeaders(), &status);
    if (status == 410) {
      // The expired link is forgotten at once, so that if the full listing then fails, the next
      // refresh does not try this link again.
      box.mutate([&](APIAccountState& state) {
        if (auto found = state.folders.find(path); found != state.folders.end())
          found->second.deltaLink.reset();
      });
      return false;
    }
    if (json::Value* values = page.is_object() && page.contains("value") ? &page["value"] : nullptr;
        values && values->is_array())
      for (json::Value& change : *values)
        if (change.is_object())
          changes.push_back(std::move(change));
    // A next link means more pages of the same round; only the page without one ends the loop, and
    // the delta link for the following round is read from that page.
    if (const auto next = apijson::string(page, "@odata.nextLink")) {
      pages.follow(*next);
      url = client_->trustedLink(*next);
      continue;
    }
    newLink = apijson::string(page, "@odata.deltaLink");
    break;
  }
  const Date applied = client_->clock()->now();
  box.mutate([&](APIAccountState& state) {
    // Changes are applied in the order received, so when an id occurs twice the later entry is
    // applied last.
    for (const json::Value& change : changes) {
      const auto id = apijson::string(change, "id");
      if (!id)
        continue;
      if (apijson::hasKey(change, "@removed")) {
        state.remove(path, *id);
        continue;
      }
      // Flags Graph states are merged with what the state holds for this message before being
      // stored. A change that states none passes an absent value on, not a cleared set.
      std::optional<MessageFlags> stated = flags(change);
      if (stated)
        stated = state.providerFlagsMerged(path, *id, *stated);
      state.upsert(path, *id, std::move(stated), dateOf(change, "receivedDateTime"), std::nullopt);
    }
    if (auto found = state.folders.find(path); found != state.folders.end()) {
      // If the last page gave no delta link the previous one is kept, so the next refresh can
      // still ask for changes.
      if (newLink)
        found->second.deltaLink = newLink;
      found->second.lastRefresh = applied;
    }
  });
  return true;
}

// Starts a new delta round without a link, which makes Graph list the whole folder, and hands the
// complete list to reconcileProvider. As in followDelta, nothing is stored until the last page has
// been read, because a partial list would look as if the remaining messages were gone.
void GraphAPIBackend::fullDelta(const APIBackendFolder& folder, APIAccountMailbox& box) {
  std::string url =
      client_->url(folderPath(folder.providerID, "messages/delta"), {{"$select", deltaSelection}});
  std::vector<APILiveItem> items;
  std::optional<std::string> link;
  APIPageGuard pages;
  for (;;) {
    const json::Value page = client_->getJSON(url, {}, pageHeaders());
    for (const json::Value* object : apijson::objects(page, "value")) {
      // The list describes messages that exist, so removal entries have no place in it.
      if (apijson::hasKey(*object, "@removed"))
        continue;
      auto id = apijson::string(*object, "id");
      if (!id)
        continue;
      items.push_back({std::move(*id), flags(*object), dateOf(*object, "receivedDateTime"),
                       std::nullopt});
    }
    if (const auto next = apijson::string(page, "@odata.nextLink")) {
      pages.follow(*next);
      url = client_->trustedLink(*next);
      continue;
    }
    link = apijson::string(page, "@odata.deltaLink");
    break;
  }
  // Oldest first, with undated messages before all dated ones and equal dates ordered by id. The
  // resulting order does not depend on how Graph arranged its pages.
  std::stable_sort(items.begin(), items.end(), [](const APILiveItem& a, const APILiveItem& b) {
    const Date aDate = a.date.value_or(Date::distantPast());
    const Date bDate = b.date.value_or(Date::distantPast());
    if (aDate != bDate)
      return aDate < bDate;
    return a.id < b.id;
  });
  box.mutate([&](APIAccountState& state) {
    state.reconcileProvider(folder.path, std::move(items));
    // Stored in the same mutation as the list it belongs to. An absent link is stored too, which
    // sends the next refresh through a full listing again.
    if (auto found = state.folders.find(folder.path); found != state.folders.end())
      found->second.deltaLink = link;
  });
}

// Sends one request per id, several at a time. An id that Graph answers with 404 is left out of
// the map, so callers must expect fewer entries than ids; any other failure ends the whole read.
std::map<std::string, APIMessageMeta> GraphAPIBackend::metadata(const std::vector<std::string>& ids,
                                                                bool headers) {
  const auto results = client_->concurrentMap(ids, [&](const std::string& id) -> std::optional<GraphMeta> {
    int status = 0;
    const json::Value reply = client_->getJSON(
        client_->url(messagePath(id), {{"$select", headers ? headerSelection : deltaSelection},
                                       {"$expand", sizeExpansion}}),
        {404}, {}, &status);
    if (status == 404)
      return std::nullopt;
    APIMessageMeta meta;
    meta.size = sizeOf(reply);
    if (headers)
      meta.headers = headerPairs(reply);
    meta.date = dateOf(reply, "receivedDateTime");
    meta.flags = flags(reply);
    return GraphMeta{id, std::move(meta)};
  });
  std::map<std::string, APIMessageMeta> byID;
  // If an id was asked for twice, its first result stays and the later one is ignored.
  for (const GraphMeta& result : results)
    byID.try_emplace(result.id, result.meta);
  return byID;
}

std::vector<std::string> GraphAPIBackend::search(const APISearchQuery& query,
                                                 const APIBackendFolder& in) {
  std::vector<APIHTTPClient::QueryItem> items = {{"$select", "id"}, {"$top", "250"}};
  switch (query.queryCase()) {
  case APISearchQuery::Case::since:
    items.push_back({"$filter", "receivedDateTime ge " +
                                    formatISO8601(query.as<APISearchQuery::Since>()->date)});
    break;
  case APISearchQuery::Case::text:
    // The text is sent as one quoted phrase, so its own double quotes are removed; otherwise the
    // first would end the phrase early. The input say "hi" is searched as "say hi".
    items.push_back(
        {"$search", "\"" + withoutCharacter(query.as<APISearchQuery::Text>()->text, '"') + "\""});
    break;
  case APISearchQuery::Case::messageID: {
    std::string value = "<" + query.as<APISearchQuery::MessageIDHeader>()->messageID.value() + ">";
    std::string quoted;
    // In an OData string literal an apostrophe is written twice, so the id a'b becomes '<a''b>' in
    // the filter. The angle brackets are part of the value Graph stores.
    for (const char c : value) {
      quoted += c;
      if (c == '\'')
        quoted += '\'';
    }
    items.push_back({"$filter", "internetMessageId eq '" + quoted + "'"});
    break;
  }
  case APISearchQuery::Case::unread:
    items.push_back({"$filter", "isRead eq false"});
    break;
  }
  std::vector<std::string> ids;
  std::optional<std::string> url = client_->url(folderPath(in.providerID, "messages"), items);
  APIPageGuard pages;
  while (url && ids.size() < searchLimit) {
    const json::Value page = client_->getJSON(*url);
    for (const json::Value* object : apijson::objects(page, "value"))
      if (auto id = apijson::string(*object, "id"))
        ids.push_back(std::move(*id));
    const auto next = apijson::string(page, "@odata.nextLink");
    // The guard is told only of links that will really be requested; once the limit is reached the
    // loop ends and the next link is not followed.
    if (next && ids.size() < searchLimit)
      pages.follow(*next);
    url = next ? std::optional(client_->trustedLink(*next)) : std::nullopt;
  }
  return ids;
}

} // namespace zarodido
