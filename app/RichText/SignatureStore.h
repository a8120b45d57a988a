#pragma once

// Signatures and the outgoing HTML of rich text: the one writer of the HTML of every outgoing body
// and stored signature (html), the reader of signature and stored draft HTML back into rich text
// (attributed), the pictures of rich text kept as content-addressed files and referred to as
// "mail-sig://<name>", and the signature block of a body: its mark, the block for a From address,
// its swap when the From address changes, and finding a signature in text that lost the mark.
//
// Rich text is a QTextDocument in the model RichTextEditor.h describes. All of it runs on the main
// thread (the documents and the picture folder are touched synchronously). Nothing here throws:
// HTML that cannot be read gives empty rich text, a picture that cannot be stored or read is left
// out, a colour that has no sRGB form is not written.
//
// Every piece of outside HTML that becomes rich text (signature HTML, stored drafts, pasted
// spreadsheet cells) first passes the system's HTML sanitizer (RichHTMLCleaner); sanitize only
// adds the removals this part of the system has always made on top. Every reading of signature
// and draft HTML here is a forward scan, linear in the HTML (no pattern that can backtrack).

#include "Contracts/AccountDef.h"
#include "RichText/RichFormat.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QTextDocument>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTextBlock;
class QTextImageFormat;
class QVariant;

namespace brisvane {

class Defaults;

/// Where signatures come from: the user defaults (per-account signatures and aliases), the
/// accounts in display order and the global signature setting.
struct SignatureSources {
  const Defaults* defaults = nullptr;
  std::vector<zarodido::AccountDef> accounts;
  std::string global;
};

/// A character range [begin, end) of a document.
struct TextRange {
  int begin = 0;
  int end = 0;
  int length() const { return end - begin; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

class SignatureStore {
public:
  // ---------------------------------------------------------------- HTML conversion

  /// The HTML of rich text: one block per paragraph, list or top-level table, joined with LF.
  /// Paragraphs are div elements ("<div><br></div>" when empty), lists ul/ol with li items (a
  /// numbered list always starts at 1), tables RichTable's mark-up; runs are text, spans with
  /// their declarations, anchors and image tags. Trailing empty paragraphs outside tables are
  /// dropped. Linear in the text.
  static std::string html(const QTextDocument& text);
  /// The inline HTML of the characters [from, to) of one block (positions within the block).
  static std::string inlineHTML(const QTextBlock& block, int from, int to);
  /// The rich text of signature or stored HTML: cleaned (sanitize, then the system sanitizer),
  /// imported in the base style, line separators made paragraph breaks, trailing empty
  /// paragraphs dropped, image sizes kept, and black or DS.text runs given the base colour.
  /// Empty rich text when nothing can be read.
  static std::unique_ptr<QTextDocument> attributed(std::string_view html);
  /// Removes script-like elements and their content, tags of active elements, event-handler
  /// attributes, and points script URLs at "#" (letters compared without case):
  ///  1. "<" + white space + script, iframe, object, embed, form or style + boundary, through the
  ///     nearest end tag of the same name ("<", white space, "/", white space, the name, white
  ///     space, ">"), content and all;
  ///  2. every remaining opening or closing tag of script, iframe, object, embed, link, meta,
  ///     base, form, input or button, through the next ">";
  ///  3. in the tags that are left, every attribute named "on" + word characters, with its value
  ///     and the white space before it;
  ///  4. in those tags, a quoted href or src value (or of a name ending in either) that begins
  ///     with "javascript:" or "vbscript:" becomes "#": name="#" with the value's own quote.
  /// Steps 3 and 4 read tags as the system's HTML tokenizer does, so text and the quoted values
  /// of other attributes are never cut (a face of 'x" onclick="y' stays one value). Linear.
  static std::string sanitize(std::string_view html);
  /// HTML unchanged; plain text as one div per line ("<div><br></div>" for empty lines). Text
  /// counts as HTML when "<", white space, an optional "/", white space and a letter or "!"
  /// occur in it.
  static std::string normalize(std::string_view text);
  /// True when the HTML shows nothing: no "<img", and no text once tags are gone and "&nbsp;" is
  /// a space. Linear.
  static bool isBlank(std::string_view html);
  /// &, <, >, " escaped; pairs of spaces as " &nbsp;"; a leading space as "&nbsp;".
  static std::string escape(std::string_view text);
  /// An attribute value of written HTML: &, <, >, " escaped, nothing else changed.
  static std::string escapeAttribute(std::string_view text);
  /// Six lower-case hex digits of the colour's sRGB components; none for an invalid colour or
  /// a brush without a plain colour.
  static std::optional<std::string> hex(const QColor& color);
  /// The text of a link value (a URL or a string); none for anything else.
  static std::optional<std::string> linkURL(const QVariant& value);

  // ---------------------------------------------------------------- pictures

  /// "mail-sig".
  static constexpr std::string_view scheme = "mail-sig";
  /// The fixed pseudo-domain of this app's own signature images' content IDs.
  static constexpr std::string_view cidDomain = "sig.brisvane.invalid";
  /// The picture folder: the override when set, else "Mail/SignatureImages" in the user's data
  /// folder; created (mode 0700) on every call, a failure ignored.
  static std::filesystem::path directory();
  static std::optional<std::filesystem::path>& directoryOverride();

  struct StoredImage {
    std::string name;
    QByteArray data;
    std::string mime;
    /// The size in points at which the picture is shown.
    QSizeF size;
  };
  /// Stores a picture: at most 1200 pixels on its long side, JPEG (quality 0.88) unless a sampled
  /// pixel is transparent (then PNG), named by the first 32 hex digits of its SHA-256 and written
  /// once. `pointSize` is the picture's size in points when known. None for an empty picture or
  /// when encoding fails.
  static std::optional<StoredImage> store(const QImage& image, QSizeF pointSize = {});
  static bool hasTransparentPixel(const QImage& image);
  /// The picture of an image format in a document (its resource), or a null image.
  static QImage image(const QTextImageFormat& format, const QTextDocument& document);
  /// The stored name of an image format: its "mail-sig://" name when valid, else the picture is
  /// stored (and the format's name is not changed). None when there is no picture.
  static std::optional<std::string> name(const QTextImageFormat& format, const QTextDocument& document);
  /// <img src="mail-sig://name" width="W" height="H" alt="">, or "" without a name or picture.
  static std::string imgTag(const QTextImageFormat& format, const QTextDocument& document);
  /// The stored file name for a content ID of this app's signature images (angle brackets,
  /// spaces and case ignored), when such a file exists; ".png" preferred over ".jpg".
  static std::optional<std::string> storedName(std::string_view contentID);
  /// The path of a stored picture's file, for a valid name.
  static std::optional<std::filesystem::path> file(std::string_view name);

  /// Whether a name is a stored picture's: 8 to 64 ASCII letters and digits, then ".png" or
  /// ".jpg".
  static bool isStoredName(std::string_view name);
  /// The HTML with each content ID of this app's signature images ("cid:" + 8 to 64 letters and
  /// digits + "@" + cidDomain, case ignored) whose picture is stored turned back into its
  /// "mail-sig://" reference. Linear.
  static std::string withStoredReferences(std::string_view html);

  // ---------------------------------------------------------------- signatures in drafts

  /// The character property that marks the signature block.
  static constexpr int blockKey = RichFormat::signatureKey;
  /// From the first marked character to the end of the last; none when nothing is marked.
  static std::optional<TextRange> blockRange(const QTextDocument& text);
  /// Marks every character of the range.
  static void mark(QTextDocument& text, TextRange range);

  /// The marked block of the From address's signature; none when it is blank or `existing`
  /// already holds it.
  static std::unique_ptr<QTextDocument> signatureBlock(const std::string& from, const SignatureSources& sources,
                                                      const std::string& existing = "");
  /// A stored HTML draft as rich text: own content IDs back to "mail-sig://", the unsafe
  /// patterns and the system sanitizer applied, and the From address's signature marked where
  /// it is found.
  static std::unique_ptr<QTextDocument> draftBody(const std::string& html, const std::string& from,
                                                  const SignatureSources& sources);

  enum class SwapOutcome { replaced, removed, inserted, unchanged };
  /// Replaces, removes or inserts the signature block of `text` (see the algorithm in the .cpp).
  static SwapOutcome swap(QTextDocument& text, const QTextDocument* newBlock, bool insertIfMissing);
  /// The last occurrence of the signature's text in the body, ignoring white space and images,
  /// widened to whole paragraphs (trailing line feeds dropped); none when it does not occur.
  static std::optional<TextRange> range(const QTextDocument& signature, const QTextDocument& body);
  /// Whether the squashed text contains the squashed plain text of the signature (false for an
  /// empty signature).
  static bool alreadyContains(const std::string& text, const QTextDocument& signature);
  /// The body without a copy of the signature's lines (and a "--" above them) at its end.
  static std::string withoutRepeatedSignature(const std::string& body, const std::string& signature);
  /// U+FFFC removed, runs of white space as one space, trimmed.
  static std::string squash(std::string_view text);
  /// The signature HTML for a From address (AliasStore.signature).
  static std::string signatureHTML(const std::string& from, const SignatureSources& sources);
};

} // namespace brisvane
