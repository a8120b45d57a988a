#pragma once

// Plain message text with its links made live: web addresses, "mailto:" links, e-mail addresses
// (bare or in angle brackets) and the compact form in which a word is directly followed by a link
// target in square brackets (only the word shows). The text is inserted as text (never parsed as
// markup); links carry their target and are underlined. A click hands the URL to `onOpen` and
// opens nothing by itself; the context menu of a link offers "Copy Link". Selectable. Main thread.

#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace brisvane {

class ChatLinkText final : public QTextBrowser {
  Q_OBJECT
public:
  /// One run of the rendered text: plain, or a link (an unparsable target gives an underlined run
  /// without a URL).
  struct Run {
    std::string text;
    std::optional<std::string> href;
    bool underlined = false;
    friend bool operator==(const Run&, const Run&) = default;
  };

  ChatLinkText(const QString& text, bool onDark, double size, QFont::Weight weight, bool dimmed,
               std::function<void(const QUrl&)> onOpen, QWidget* parent = nullptr);

  /// The runs of a text (see the file comment), in order.
  static std::vector<Run> render(const std::string& text);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  /// The height of the whole text at `width` (the last width asked is remembered until the text
  /// changes): what a layout gives it, so that it never scrolls and one layout pass settles it.
  int heightForWidth(int width) const override;

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  std::function<void(const QUrl&)> onOpen_;
  double size_;
  mutable int askedWidth_ = -1;
  mutable int askedHeight_ = 0;
};

} // namespace brisvane
