#pragma once

#include <cstdint>

namespace zarodido {

/// Which items a summary fetch asks for: a set of option bits; the union of options is their
/// bitwise or.
struct SummaryFetchOptions {
  int64_t rawValue = 0;

  constexpr SummaryFetchOptions() = default;
  constexpr explicit SummaryFetchOptions(int64_t raw) : rawValue(raw) {}

  /// The flags (bit 1).
  static const SummaryFetchOptions flags;
  /// The server's internal date (bit 2).
  static const SummaryFetchOptions internalDate;
  /// The raw size (bit 4).
  static const SummaryFetchOptions size;
  /// The summary header fields (bit 8): From, Sender, Reply-To, To, Cc, Subject, Date, Message-ID,
  /// In-Reply-To, References, List-Unsubscribe, List-Unsubscribe-Post, Authentication-Results,
  /// Disposition-Notification-To, List-ID, Precedence, Auto-Submitted and Return-Path.
  static const SummaryFetchOptions headers;
  /// The Message-ID header field alone (bit 64), into the headers (their other fields absent):
  /// for a look through many messages for one Message-ID. With headers, headers alone is read.
  static const SummaryFetchOptions messageID;
  /// The MIME part tree (bit 16).
  static const SummaryFetchOptions bodyStructure;
  /// The mod-sequence, where the server supports CONDSTORE or QRESYNC (bit 32).
  static const SummaryFetchOptions modSeq;
  /// What a message-list row needs: flags, internal date, size, headers and mod-sequence (47).
  static const SummaryFetchOptions listSync;
  /// The same bit as flags.
  static const SummaryFetchOptions flagsOnly;

  constexpr bool isEmpty() const { return rawValue == 0; }
  /// True when every bit of other is set here.
  constexpr bool contains(SummaryFetchOptions other) const {
    return (rawValue & other.rawValue) == other.rawValue;
  }
  constexpr SummaryFetchOptions unionWith(SummaryFetchOptions other) const {
    return SummaryFetchOptions(rawValue | other.rawValue);
  }
  constexpr SummaryFetchOptions intersection(SummaryFetchOptions other) const {
    return SummaryFetchOptions(rawValue & other.rawValue);
  }
  constexpr SummaryFetchOptions subtracting(SummaryFetchOptions other) const {
    return SummaryFetchOptions(rawValue & ~other.rawValue);
  }
  constexpr void insert(SummaryFetchOptions other) { rawValue |= other.rawValue; }
  constexpr void remove(SummaryFetchOptions other) { rawValue &= ~other.rawValue; }

  friend constexpr SummaryFetchOptions operator|(SummaryFetchOptions a, SummaryFetchOptions b) {
    return a.unionWith(b);
  }
  friend constexpr SummaryFetchOptions operator&(SummaryFetchOptions a, SummaryFetchOptions b) {
    return a.intersection(b);
  }
  friend constexpr bool operator==(SummaryFetchOptions, SummaryFetchOptions) = default;
};

inline constexpr SummaryFetchOptions SummaryFetchOptions::flags{1};
inline constexpr SummaryFetchOptions SummaryFetchOptions::internalDate{2};
inline constexpr SummaryFetchOptions SummaryFetchOptions::size{4};
inline constexpr SummaryFetchOptions SummaryFetchOptions::headers{8};
inline constexpr SummaryFetchOptions SummaryFetchOptions::bodyStructure{16};
inline constexpr SummaryFetchOptions SummaryFetchOptions::modSeq{32};
inline constexpr SummaryFetchOptions SummaryFetchOptions::messageID{64};
inline constexpr SummaryFetchOptions SummaryFetchOptions::listSync{47};
inline constexpr SummaryFetchOptions SummaryFetchOptions::flagsOnly{1};

} // namespace zarodido
