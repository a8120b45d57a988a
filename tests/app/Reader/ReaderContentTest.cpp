// The reader looks again when anything it shows changes — the selected message's DMARC verdict
// included, which the old hand-made key left out — and not for what it does not draw from the
// state (a quick reply being typed). Either way the open conversation keeps its page: it is
// patched, not built again.

#include "Reader/ReaderContent.h"
#include "Reader/ReaderView.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QScrollArea>

namespace brisvane {
namespace {
using testsupport::StoreFixture;

TEST(ReaderContent, ADMARCVerdictIsSeenATypedReplyIsNot) {
  StoreFixture fixture;
  auto store = fixture.make();
  ReaderView view(*store);
  view.resize(900, 800);
  const auto selected = store->selected();
  ASSERT_TRUE(selected);
  ASSERT_FALSE(selected->dmarcPass);
  QWidget* column = view.scrollArea()->widget();
  const ReaderContent before = ReaderContent::of(*store);

  store->reader().setReplyText("typing");
  EXPECT_EQ(ReaderContent::of(*store), before);
  EXPECT_EQ(view.scrollArea()->widget(), column) << "typing does not rebuild";

  store->mailbox().patchRow(selected->id, [](zarodido::Email& e) { e.dmarcPass = true; });
  EXPECT_NE(ReaderContent::of(*store), before) << "the verdict is shown";
  EXPECT_EQ(view.scrollArea()->widget(), column) << "the same conversation: patched, not rebuilt";
}

} // namespace
} // namespace brisvane
