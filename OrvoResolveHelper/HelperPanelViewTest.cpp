// The panel drawn offscreen: each state saved as a PNG in the build folder
// (panel-png/), and the texts and buttons checked on the real widgets.
#include "OrvoResolveHelper/HelperPanelController.h"
#include "OrvoResolveHelper/HelperPanelView.h"
#include "OrvoResolveHelper/ResolveHelperTray.h"
#include "OrvoResolveHelper/ResolveKeepAwake.h"
#include "TestSupport/WorkflowFileTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Gives each test a model and a view that already observes it, with the clock held at one instant.
// A test sets records on the model, which redraws the view at once, and then reads the widgets by
// object name. The view itself is never shown as a window; tests that need a real one create a
// HelperPanelController on the same model.
class HelperPanelViewTest : public WorkflowFileTest {
protected:
    static void SetUpTestSuite()
    {
        // Qt picks its platform plugin when the application object is built, so the variable has
        // to be set before that. With "offscreen" the tests need no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps using argc and argv for as long as it lives, hence the static
        // storage.
        static int argc = 1;
        static char name[] = "HelperPanelViewTest";
        static char* argv[] = {name, nullptr};
        // A process may hold one application object, so an existing one is reused.
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    HelperPanelViewTest() { environment.set("XDG_CONFIG_HOME", std::nullopt); }

    // Searches the whole widget tree below the view. A missing name is recorded as a failure that
    // quotes it.
    QLabel* label(const char* name) const
    {
        auto* found = view.findChild<QLabel*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString text(const char* name) const { return label(name)->text(); }
    // Asks whether the widget would show if the view did. isVisible() would be false throughout,
    // as the view is not on screen. A hidden parent counts as well: the upload button is not shown
    // while the widget around both buttons is hidden.
    bool shown(const char* name) const
    {
        auto* widget = view.findChild<QWidget*>(name);
        EXPECT_TRUE(widget) << name;
        return widget && widget->isVisibleTo(&view);
    }

    // Draws the panel as it stands into panel-png/<name>.png.
    void save(const char* name)
    {
        QDir().mkpath(ORVO_PANEL_PNG_DIR);
        // Changed texts may need another height, so the view is fitted first; grab() then draws it
        // without a window on screen.
        view.adjustSize();
        const QString path = QString(ORVO_PANEL_PNG_DIR) + "/" + name + ".png";
        EXPECT_TRUE(view.grab().save(path)) << path.toStdString();
    }

    // A record last updated `age` before the held time. It has the name from Resolve but no
    // projectName, which is the unlinked case; tests of a linked project add that name.
    ResolveActivitySnapshot activity(std::chrono::seconds age) const
    {
        ResolveActivitySnapshot activity;
        activity.updatedAt = now - age;
        activity.resolveProjectName = "Reel 2";
        return activity;
    }

    // An offer without message, match or progress, so each test sets just the fields it is about.
    ResolveRenderOffer offer(ResolveRenderOffer::State state) const
    {
        ResolveRenderOffer offer;
        offer.id = "r1";
        offer.state = state;
        offer.fileName = "Spring_v3.mov";
        offer.targetVersion = 3;
        offer.updatedAt = now;
        return offer;
    }

    ResolveCloudStatus cloud(ResolveCloudStatus::State state) const
    {
        auto status = ResolveCloudStatus::off();
        status.state = state;
        return status;
    }

    // The order of these members matters. The real time is read first, then the override makes
    // Clock::now() return it, and both are in place when the view's constructor runs its first
    // refresh(). The view comes after the model it refers to, so it is also destroyed before it.
    Date now = Clock::now();
    Clock::Override clock{[this] { return now; }};
    HelperPanelModel model;
    HelperPanelView view{model};
};

// No record is set, so this is the panel as the view's constructor leaves it.
TEST_F(HelperPanelViewTest, EmptyRecordsAskToOpenOrvo)
{
    save("empty");
    // save() has just run adjustSize(), which may change the height but not the fixed width.
    EXPECT_EQ(view.width(), HelperPanelView::fixedWidth);
    EXPECT_EQ(text("mode"), "Not editing");
    EXPECT_EQ(text("title"), "Open Orvo to follow Resolve");
    EXPECT_EQ(text("libraryProblem"), "Orvo isn’t running");
    EXPECT_TRUE(shown("libraryProblem"));
    for (const char* hidden : {"elapsed", "deliverable", "hint", "issue", "renderCard"}) {
        EXPECT_FALSE(shown(hidden)) << hidden;
    }
    EXPECT_TRUE(shown("mark")) << "the brand mark built into the program";
    EXPECT_TRUE(view.findChild<QCheckBox*>("keepAwakeSwitch")->isChecked());
    EXPECT_EQ(text("keepAwakeText"), "Keep computer awake");
    EXPECT_EQ(view.findChild<QToolButton*>("syncButton")->toolTip(), "Sync now");
    EXPECT_EQ(view.findChild<QToolButton*>("quitButton")->toolTip(), "Quit Resolve Helper");
}

// The full case: a linked project with hands on, tracked time, a timeline and a page, and a
// library that reports no problem.
TEST_F(HelperPanelViewTest, EditingWithTrackedTimeAndDeliverable)
{
    auto editing = activity(30s);
    editing.projectName = "Spring Campaign";
    editing.handsOn = true;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, expected as "1:02:05". The result is exact
    // because the clock stands still.
    editing.trackingSince = now - 3725s;
    editing.timelineName = "Main Edit";
    editing.page = "color";
    model.setActivity(editing);
    model.setCloud(cloud(ResolveCloudStatus::State::listening));
    save("editing");
    EXPECT_EQ(text("mode"), "Editing");
    EXPECT_EQ(text("elapsed"), "1:02:05");
    EXPECT_TRUE(shown("elapsed"));
    // The linked name wins over "Reel 2", which activity() put into the record as Resolve's name.
    EXPECT_EQ(text("title"), "Spring Campaign");
    // The timeline and the page are joined into one line, and the page "color" gets a capital.
    EXPECT_EQ(text("deliverable"), "Main Edit · Color");
    EXPECT_FALSE(shown("hint"));
    EXPECT_FALSE(shown("libraryProblem"));
}

// Without a projectName the title falls back to Resolve's own name, the deliverable line shows its
// placeholder and the hint appears. handsOn is not set either, so the mode is "Idle" although the
// record is just 10 seconds old.
TEST_F(HelperPanelViewTest, AnUnlinkedProjectWithAnErrorAndTheLibraryOffline)
{
    model.setActivity(activity(10s));
    model.setCloud(cloud(ResolveCloudStatus::State::error));
    auto helper = ResolveHelperSnapshot::empty();
    helper.lastError = "Upload refused: the workspace is full (413)";
    model.setHelper(helper);
    save("unlinked-error");
    EXPECT_EQ(text("mode"), "Idle");
    EXPECT_EQ(text("title"), "Reel 2");
    EXPECT_EQ(text("deliverable"), "No deliverable");
    EXPECT_TRUE(shown("hint"));
    EXPECT_EQ(text("libraryProblem"), "Library offline");
    EXPECT_EQ(text("issue"), "Upload refused: the workspace is full (413)");
    EXPECT_TRUE(shown("issue"));
}

// Takes one view through the states of an offer in turn, so it also proves that nothing of an
// earlier card stays behind, such as the progress bar after an upload.
TEST_F(HelperPanelViewTest, RenderOfferCards)
{
    model.setActivity(activity(10s));
    auto matched = offer(ResolveRenderOffer::State::pending);
    matched.perfectMatch = true;
    matched.targetVersion = 150;
    model.setRenderOffer(matched);
    save("offer-matched");
    EXPECT_TRUE(shown("renderCard"));
    EXPECT_EQ(text("renderTitle"), "Render matched");
    // With no message the card names the file; the failed offer below has a message, and that is
    // shown instead.
    EXPECT_EQ(text("renderText"), "Spring_v3.mov");
    EXPECT_EQ(view.findChild<QPushButton*>("uploadButton")->text(), "Upload FINAL");
    EXPECT_FALSE(shown("renderProgress"));

    auto uploading = offer(ResolveRenderOffer::State::uploading);
    // Progress beyond the end must fill the bar and not be dropped: 1.7 is expected as 1000, the
    // end of the bar's range, and not as 1700.
    uploading.uploadProgress = 1.7;
    model.setRenderOffer(uploading);
    save("offer-uploading");
    EXPECT_EQ(text("renderTitle"), "Uploading…");
    EXPECT_TRUE(shown("renderProgress"));
    EXPECT_EQ(view.findChild<QProgressBar*>("renderProgress")->value(), 1000);
    // The button is hidden through the widget around it, which shown() takes into account.
    EXPECT_FALSE(shown("uploadButton"));

    auto failed = offer(ResolveRenderOffer::State::failed);
    failed.message = "The upload stopped at 40 %";
    model.setRenderOffer(failed);
    save("offer-failed");
    EXPECT_EQ(text("renderTitle"), "Upload failed");
    EXPECT_EQ(text("renderText"), "The upload stopped at 40 %");
    // A failed upload can be tried again, so the button is back, now with the offer's version 3 in
    // its text.
    EXPECT_EQ(view.findChild<QPushButton*>("uploadButton")->text(), "Upload as v3");

    model.setRenderOffer(offer(ResolveRenderOffer::State::uploaded));
    EXPECT_FALSE(shown("uploadButton"));
    EXPECT_FALSE(shown("renderProgress"));
    // A dismissed offer is still set in the model, yet its card must go.
    model.setRenderOffer(offer(ResolveRenderOffer::State::dismissed));
    EXPECT_FALSE(shown("renderCard"));
}

// Puts tags into a project name, an error and an offer message, and checks the format, the stored
// text and the drawn width, since the stored text alone would be the same if the label rendered
// the tags.
TEST_F(HelperPanelViewTest, MarkupInNamesAndErrorsIsShownAsTheCharactersThemselves)
{
    const std::string name = "<b>Bold</b> & <i>Co</i>";
    auto marked = activity(10s);
    marked.projectName = name;
    model.setActivity(marked);
    auto helper = ResolveHelperSnapshot::empty();
    helper.lastError = "<a href=\"x\">broken</a>";
    model.setHelper(helper);
    auto card = offer(ResolveRenderOffer::State::pending);
    card.message = "<h1>Big</h1>";
    model.setRenderOffer(card);
    save("markup");

    // The loop's `name` hides the string above and stands for an object name here; after the loop
    // `name` is the marked-up project name again.
    for (const char* name : {"title", "issue", "renderText", "deliverable", "libraryProblem", "mode"}) {
        EXPECT_EQ(label(name)->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(text("title").toStdString(), name);
    EXPECT_EQ(text("issue").toStdString(), *helper.lastError);
    EXPECT_EQ(text("renderText").toStdString(), "<h1>Big</h1>");
    // The label is as wide as the tags themselves: they are drawn, not read.
    QLabel* title = label("title");
    // Without word wrap the size hint is the width of the text on a single line, which can be
    // compared with the sum of its characters.
    title->setWordWrap(false);
    EXPECT_GE(title->sizeHint().width(), title->fontMetrics().horizontalAdvance(QString::fromStdString(name)));

    // The tray's tool tip: markup is escaped so the characters show.
    for (const std::string text : {"Orvo · <b>Reel</b> & Co", "a < b", "plain"}) {
        const QString toolTip = ResolveHelperTray::plainToolTip(text);
        QTextDocument document;
        document.setHtml(toolTip);
        // Reading the tool tip back as HTML must give the original text, which proves that the
        // escaping loses nothing.
        EXPECT_EQ(document.toPlainText().toStdString(), text);
        // Qt decides by this function whether a tool tip is HTML. If it said no, the escapes would
        // be drawn as they are, "a < b" as "a &lt; b", so even "plain" has to count as rich text.
        EXPECT_TRUE(Qt::mightBeRichText(toolTip)) << text;
    }
}

// Each callback merely notes its name, so the list proves that a click leads to exactly one call
// and to the right one.
TEST_F(HelperPanelViewTest, ButtonsOnlyCallTheModelsCallbacks)
{
    std::vector<std::string> calls;
    model.onOpenOrvo = [&] { calls.push_back("open"); };
    model.onSync = [&] { calls.push_back("sync"); };
    model.onQuit = [&] { calls.push_back("quit"); };
    model.onUploadRender = [&] { calls.push_back("upload"); };
    model.onDismissRender = [&] { calls.push_back("dismiss"); };
    model.onToggleKeepAwake = [&] { calls.push_back("keepAwake"); };
    model.setRenderOffer(offer(ResolveRenderOffer::State::pending));

    view.findChild<QPushButton*>("uploadButton")->click();
    view.findChild<QPushButton*>("dismissButton")->click();
    view.findChild<QPushButton*>("openOrvoButton")->click();
    view.findChild<QToolButton*>("syncButton")->click();
    view.findChild<QToolButton*>("quitButton")->click();
    auto* keepAwake = view.findChild<QCheckBox*>("keepAwakeSwitch");
    // The callback leaves the model as it is, so the box, which flips itself on the click, has to
    // be put back by the view.
    keepAwake->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"upload", "dismiss", "open", "sync", "quit", "keepAwake"}));
    // The switch shows what the model says until the agent publishes a new value.
    EXPECT_TRUE(keepAwake->isChecked());
    // A new value in the model reaches the switch through the view's observer, without a click.
    model.setKeepAwake(false);
    EXPECT_FALSE(keepAwake->isChecked());
}

// Works on plain rectangles, so it needs no window. The fractional height of 511.4 must be rounded
// up to 512, as rounding down would cut the content.
TEST_F(HelperPanelViewTest, ThePanelIsPlacedUnderTheTrayIconInsideTheScreen)
{
    const QRectF screen(0, 0, 1440, 900);
    const QSizeF size(320, 511.4);
    // Middle of the icon and expected left edge. At 720 the panel is centred: 720 - 160 = 560. At
    // 1430 it would run past the right edge, so it stops 8 short of it: 1440 - 320 - 8 = 1112. At
    // 20 it would start at -140 and is held at 8.
    const std::pair<double, int> cases[] = {{720, 560}, {1430, 1112}, {20, 8}};
    for (const auto& [middle, x] : cases) {
        const QRect frame = HelperPanelController::frame(QRectF(middle - 11, 0, 22, 24), size, screen);
        EXPECT_EQ(frame.x(), x) << middle;
        // The icon is 24 high at the top of the screen, and a gap of 6 follows.
        EXPECT_EQ(frame.y(), 30);
        EXPECT_EQ(frame.size(), QSize(320, 512));
    }
    // A tray at the bottom of the screen: the panel opens upwards.
    const QRect above = HelperPanelController::frame(QRectF(709, 876, 22, 24), size, screen);
    // The icon ends at 900, the foot of the screen, so the panel's lower edge lies 6 above the
    // icon and its top at 358.
    EXPECT_EQ(above.y(), 876 - 6 - 512);
}

// The panel does not exist before the first show(), and close() hides it without destroying it:
// the second show() has to return the same two pointers.
TEST_F(HelperPanelViewTest, ThePanelIsMadeOnceAndReused)
{
    HelperPanelController controller(model);
    EXPECT_FALSE(controller.panel());
    controller.show(QRect(700, 0, 22, 24));
    QWidget* panel = controller.panel();
    HelperPanelView* content = controller.view();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_GE(panel->width(), HelperPanelView::fixedWidth);
    controller.close();
    EXPECT_FALSE(controller.isVisible());
    controller.show(QRect(700, 0, 22, 24));
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_EQ(controller.view(), content);
    EXPECT_TRUE(controller.isVisible());
    controller.close();
}

// Every shown widget of the panel gets the height its content needs at its width: no
// text line cut, no button squeezed.
void expectNothingSqueezed(QWidget* panel)
{
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        // Unnamed widgets, such as the hairline and the box around the card's buttons, are left
        // out, as are the hidden ones, whose size means nothing.
        if (!widget->isVisibleTo(panel) || widget->objectName().isEmpty()) continue;
        // A wrapped text needs more height the narrower it is, so its need is asked for at the
        // width it really has. Other widgets have one minimum height.
        const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                         : widget->minimumSizeHint().height();
        EXPECT_GE(widget->height(), needed) << widget->objectName().toStdString();
    }
}

// The three texts are long enough to pass their line limits, so the panel is measured at its
// fullest, and then again after the card has gone.
TEST_F(HelperPanelViewTest, APoppedPanelFitsItsContentAsItGrowsAndShrinks)
{
    auto editing = activity(10s);
    editing.projectName = "Spring Campaign for the Northern Region — Director’s Cut";
    model.setActivity(editing);
    auto helper = ResolveHelperSnapshot::empty();
    helper.lastError = "Upload refused: the workspace “Northern Region” has no room left for "
                       "Spring_Campaign_Northern_Region_Directors_Cut_v3.mov (413 Payload Too Large)";
    model.setHelper(helper);
    auto pending = offer(ResolveRenderOffer::State::pending);
    pending.message = "Spring_Campaign_Northern_Region_Directors_Cut_v3.mov matched the deliverable “Main Edit”";
    model.setRenderOffer(pending);

    HelperPanelController controller(model);
    controller.show(QRect(700, 0, 22, 24));
    // The controller has its own view on the same model, so widgets are looked up in this panel
    // and not in the fixture's `view`.
    QWidget* panel = controller.panel();
    ASSERT_TRUE(panel);
    // Layout changes and window resizes may wait in the event queue, so they are worked off before
    // anything is measured.
    QApplication::processEvents();
    QDir().mkpath(ORVO_PANEL_PNG_DIR);
    EXPECT_TRUE(panel->grab().save(QString(ORVO_PANEL_PNG_DIR) + "/popped-offer.png"));
    const int fitted = panel->layout()->totalHeightForWidth(panel->width());
    // Equal and not merely large enough: spare height would show as an empty strip.
    EXPECT_EQ(panel->height(), fitted);
    expectNothingSqueezed(panel);
    // The title and the error take two lines and no more, the card's text three: the
    // rest is elided.
    for (const auto& [name, lines] : {std::pair{"title", 2}, std::pair{"issue", 2}, std::pair{"renderText", 3}}) {
        QLabel* label = panel->findChild<QLabel*>(name);
        const QMargins margins = label->contentsMargins();
        // The height is the line count times the line spacing plus the label's own margins; for
        // the error that is two lines plus the 12 above them.
        EXPECT_EQ(label->height(), lines * label->fontMetrics().lineSpacing() + margins.top() + margins.bottom()) << name;
    }

    // While it shows, the card goes: the panel shrinks to what is left.
    model.setRenderOffer(std::nullopt);
    QApplication::processEvents();
    // The first check proves that the panel shrank at all, the second that it shrank to exactly
    // what the remaining content needs.
    EXPECT_LT(panel->height(), fitted);
    EXPECT_EQ(panel->height(), panel->layout()->totalHeightForWidth(panel->width()));
    expectNothingSqueezed(panel);
    controller.close();
}

// The width follows from the mark's proportions at a height of 16: 16 * 32 / 20 = 25.6 is rounded
// to 26, and 16 * 20 / 34 = 9.4 to 9.
TEST_F(HelperPanelViewTest, TheTrayMarkKeepsItsProportionsAt16PixelsHigh)
{
    EXPECT_EQ(ResolveHelperTray::markWidth(32, 20), 26);
    EXPECT_EQ(ResolveHelperTray::markWidth(20, 34), 9);
    EXPECT_FALSE(ResolveHelperTray::menuBarMark().isNull());
}

// WCAG 2's relative luminance of a colour and contrast ratio of two.
double luminance(const QColor& color)
{
    // Undoes the sRGB curve, so that the channels can be added as amounts of light. The grey
    // #808080 is 0.502 on the curve and about 0.216 in light.
    const auto linear = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so white has the luminance 1 and black 0.
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// The brighter colour goes on top, so the order of the arguments does not matter. White against
// black gives 1.05 / 0.05 = 21, and a colour against itself gives 1.
double contrast(const QColor& one, const QColor& other)
{
    const double first = luminance(one);
    const double second = luminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Paints the mark on a transparent image first to count its pixels, then on each background to
// count those that stand out, and compares the two counts.
TEST_F(HelperPanelViewTest, TheTrayMarkReadsOnDarkAndLightTrays)
{
    const QIcon mark = ResolveHelperTray::menuBarMark();
    ASSERT_FALSE(mark.isNull());
    // The pixels the mark covers.
    QImage alone(22, 22, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would otherwise count as part of the mark.
    alone.fill(Qt::transparent);
    QPainter painter(&alone);
    mark.paint(&painter, alone.rect());
    // The painter has to let go of this image before begin() can open it on the next one in the
    // loop below.
    painter.end();
    int covered = 0;
    for (int y = 0; y < alone.height(); ++y) {
        // Adds 1 for a pixel at least half covered and 0 otherwise, so faint edges do not count.
        for (int x = 0; x < alone.width(); ++x) covered += alone.pixelColor(x, y).alpha() >= 128;
    }
    // With nothing covered, the check for a third further down would hold for zero readable
    // pixels, so the mark must have a real size first.
    ASSERT_GT(covered, 20);

    // Trays from black to white, each a 22 px slot painted as Qt paints its tray icon:
    // the icon over the tray's own background. Readable: a third of the mark at least
    // stands out at 3:1 (WCAG's least for a graphic), spread over the brand mark's whole
    // size (9 x 16 px), less a pixel of soft edge on each side.
    for (const char* background : {"#000000", "#2b2b2b", "#3c3c3c", "#808080", "#dcdcdc", "#f0f0f0", "#ffffff"}) {
        SCOPED_TRACE(background);
        QImage slot(22, 22, QImage::Format_RGB32);
        slot.fill(QColor(background));
        painter.begin(&slot);
        mark.paint(&painter, slot.rect());
        painter.end();
        int readable = 0;
        QRect readableArea;
        for (int y = 0; y < slot.height(); ++y) {
            for (int x = 0; x < slot.width(); ++x) {
                // A pixel the mark left untouched has the background's own colour and a contrast
                // of 1, so it drops out here.
                if (contrast(slot.pixelColor(x, y), QColor(background)) < 3) continue;
                ++readable;
                // Grows into the smallest rectangle around the readable pixels. The empty
                // rectangle it starts from adds nothing, so the first pixel sets it.
                readableArea |= QRect(x, y, 1, 1);
            }
        }
        // Multiplying by 3 keeps the check for a third in whole numbers: of 60 covered pixels, 20
        // must be readable.
        EXPECT_GE(3 * readable, covered) << readable << " of " << covered << " pixels stand out";
        // The mark is 9 wide, so the readable area must be at least 7 wide, and 14 high by the
        // next check. A readable patch in one corner is thus not enough.
        EXPECT_GE(readableArea.width(), ResolveHelperTray::markWidth(20, 34) - 2);
        EXPECT_GE(readableArea.height(), 16 - 2);
        QDir().mkpath(ORVO_PANEL_PNG_DIR);
        // Enlarged eight times, to 176 px a side, for looking at. mid(1) leaves the "#" out of the
        // file name.
        slot.scaled(slot.size() * 8).save(QString(ORVO_PANEL_PNG_DIR) + "/tray-mark-on-" + QString(background).mid(1) + ".png");
    }
}

TEST_F(HelperPanelViewTest, ANewModelReadsTheStoredSwitch)
{
    ResolveKeepAwake::setEnabled(false);
    // The fixture's own model was built before the switch was stored, so a second one is needed to
    // see a model read it on construction.
    HelperPanelModel fresh;
    EXPECT_FALSE(fresh.keepAwake());
    EXPECT_FALSE(fresh.renderOffer());
}

} // namespace
