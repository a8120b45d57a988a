/*
 * Tests how an attachment record is recognised as a calendar invite and how it is stored as JSON.
 * Each test works on its own copy of one sample, whose optional members are unset.
 */
#include "Contracts/AttachmentInfo.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

AttachmentInfo attachmentInfoSample() {
  AttachmentInfo info;
  info.partID = PartID("2.1");
  info.filename = "report.pdf";
  info.mimeType = "application/pdf";
  info.size = 73075;
  return info;
}

TEST(AttachmentInfo, CalendarInvites) {
  struct Row {
    const char* mimeType;
    const char* filename;
    bool expected;
  };
  // Either a matching type or an .ics ending is enough, both without regard to case. Only the last
  // extension counts, so invite.ics.txt fails, and a bare "ics" without a dot is no extension.
  const Row rows[] = {
      {"text/calendar", "attachment-2", true},
      {"TEXT/CALENDAR", "attachment-2", true},
      {"application/ics", "x.bin", true},
      {"application/octet-stream", "INVITE.ICS", true},
      {"application/octet-stream", "meeting.Ics", true},
      {"application/octet-stream", "invite.ics.txt", false},
      {"text/plain", "ics", false},
      {"text/calendar; method=REQUEST", "x", false},  // the whole type must match
      {"application/octet-stream", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.mimeType) + " " + row.filename);
    AttachmentInfo info = attachmentInfoSample();
    info.mimeType = row.mimeType;
    info.filename = row.filename;
    EXPECT_EQ(info.isCalendarInvite(), row.expected);
  }
}

TEST(AttachmentInfo, JSONFormAndRoundTrip) {
  AttachmentInfo info = attachmentInfoSample();
  // The unset contentID and cachedPath leave no key behind, while isInline is written even when
  // false. Slashes come out escaped.
  EXPECT_EQ(json::write(json::Value(info)),
            R"({"filename":"report.pdf","isInline":false,"mimeType":"application\/pdf",)"
            R"("partID":"2.1","size":73075})");
  info.contentID = "c1@x";
  info.isInline = true;
  info.cachedPath = "/cache/a/report.pdf";
  const auto decoded = json::decode<AttachmentInfo>(json::parse(json::write(json::Value(info))));
  EXPECT_EQ(decoded, info);
  EXPECT_EQ(std::hash<AttachmentInfo>{}(decoded), std::hash<AttachmentInfo>{}(info));
}

TEST(AttachmentInfo, DecodingFailsWithoutARequiredKey) {
  const json::Value good(attachmentInfoSample());
  // isInline is required too: its absence is an error and is not read as false.
  for (const char* key : {"partID", "filename", "mimeType", "size", "isInline"}) {
    SCOPED_TRACE(key);
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(json::decode<AttachmentInfo>(missing), json::DecodeError);
  }
}

}  // namespace
}  // namespace zarodido
