#include "page_fixture.h"

namespace orvane {
namespace {

using test::await;

struct WindowHeights : test::PageFixture {
  // Plays the view: answers every measure request with a card of `cardHeight`.
  int cardHeight = 0;
  WindowHeights() {
    QObject::connect(state.get(), &PrototypePageState::wizardCardMeasureRequested,
                     [this] { state->fitWizardToCardHeight(cardHeight); });
  }
  QList<int> heights() const {
    QList<int> h;
    for (QSize s : platform.windowSizes) {
      EXPECT_EQ(s.width(), 480);
      h.append(s.height());
    }
    return h;
  }
};

TEST_F(WindowHeights, FollowTheIpsStepAndTheMeasuredCardWhileAnErrorShows) {
  state->toggleSshSettings();                               // 578
  choose(QStringLiteral("a.txt"), "10.0.0.1\n");            // 650
  state->toggleSshSettings();                               // 462
  state->toggleSshSettings();                               // 650
  state->toggleSshSettings();                               // 462
  cardHeight = 421;
  choose(QStringLiteral("b.txt"), "10.0.0.1\n-bad\n");      // error: 461, within 2 of 462: no change
  cardHeight = 300;
  state->toggleSshSettings();                               // error still shown: 340
  cardHeight = 1000;
  choose(QStringLiteral("c.txt"), "node_x\n");              // 800 at most
  cardHeight = 50;
  choose(QStringLiteral("d.txt"), "-y\n");                  // 200 at least
  choose(QStringLiteral("e.txt"), "10.0.0.2\n");            // error gone: the preset again, 650
  EXPECT_EQ(heights(), QList<int>({390, 578, 650, 462, 650, 462, 340, 800, 200, 650}));
}

}  // namespace
}  // namespace orvane
