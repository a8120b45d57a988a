#pragma once

// The preview of one attachment without leaving the app. This desktop has no shared preview
// panel, so the app shows its own window: pictures (what Qt reads: PNG, JPEG, GIF, WebP, BMP, ...)
// scaled to the window; PDF documents as their first pages, drawn by poppler; plain text (".txt",
// ".csv", ".log", ".md", ".json", ".xml", ".ics", ".vcf", ".eml" and anything else that reads as
// UTF-8 text) as plain text. Anything else is handed to the desktop's default program, unless it
// is a program or script (AttachmentRisk), which only gets a line saying there is no preview. The
// same window is reused: a later show replaces the file. The file belongs to the caller; the
// panel neither copies nor deletes it.
//
// Bounds: files over 64 MB are not read; a picture over 8192 pixels a side or 64 megapixels is
// not decoded; a PDF shows at most its first 5 pages at 96 dpi; text shows its first 256 KB.
// Main thread only.

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace brisvane {

class QuickLookPanel final : public QWidget {
  Q_OBJECT
public:
  static constexpr std::uintmax_t maxFileBytes = 64u << 20;
  static constexpr int maxPdfPages = 5;
  static constexpr std::size_t maxTextBytes = 256u << 10;

  enum class Kind { image, pdf, text, external, none };

  static QuickLookPanel& shared();
  explicit QuickLookPanel(QWidget* parent = nullptr);

  /// Shows the file in the window (raised and focused), or hands it to the desktop (see above).
  void show(const std::filesystem::path& file);
  /// The file shown last, if any.
  const std::optional<std::filesystem::path>& url() const { return url_; }
  Kind kind() const { return kind_; }
  /// What a file is previewed as.
  static Kind kindOf(const std::filesystem::path& file);
  /// Opens a file in the desktop's default program; tests replace it.
  std::function<bool(const std::filesystem::path&)> openExternally;

private:
  void showImage(const std::filesystem::path& file);
  void showPdf(const std::filesystem::path& file);
  void showText(const std::filesystem::path& file);
  void showNote(const QString& text);
  void present();

  std::optional<std::filesystem::path> url_;
  Kind kind_ = Kind::none;
  QLabel* title_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

} // namespace brisvane
