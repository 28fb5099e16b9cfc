/*
 * Builds the panel's widgets once and from then on changes just their texts, colours, symbols and
 * visibility. The constructor lays them out from top to bottom, ties the buttons to the model's
 * callbacks, registers refresh() as the model's observer and runs it once to fill the widgets.
 * refresh() reads the model, lets free functions such as title() and libraryProblem() turn its
 * records into texts, and hides the part whose problem, error or button text is missing. A
 * one-second timer updates the tracked time alone. Qt's parent links own the widgets, so the
 * members are plain pointers.
 */
#include "OrvoResolveHelper/HelperPanelView.h"

#include "OrvoResolveHelper/LineLimitedLabel.h"
#include "OrvoResolveHelper/OrvoHelperBundle.h"
#include "OrvoResolveHelper/PanelStyle.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace HelperPanelRules;

namespace {

// fromStdString reads the bytes as UTF-8, so characters such as “’” and “·” in the model's texts
// arrive whole.
QString qt(const std::string& text) { return QString::fromStdString(text); }

// Names and errors come from files: never markup.
QLabel* styled(QLabel* label, const char* name, double pointSize, QFont::Weight weight)
{
    // The object name is what findChild() and style sheet selectors look up, so a renamed label is
    // lost to the tests.
    label->setObjectName(name);
    // A QLabel starts as Qt::AutoText, which renders a text that looks like HTML: a project named
    // "<b>Bold</b>" would lose its tags.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QLabel* label(QWidget* parent, const char* name, double pointSize, QFont::Weight weight = QFont::Normal)
{
    // The parent owns the label, so nobody deletes it by hand.
    return styled(new QLabel(parent), name, pointSize, weight);
}

// A text of at most `lines` lines, the last one elided.
QLabel* lines(int lines, QWidget* parent, const char* name, double pointSize, QFont::Weight weight = QFont::Normal)
{
    return styled(new LineLimitedLabel(lines, parent), name, pointSize, weight);
}

// The label in the system's fixed-width font, for figures and error texts.
QLabel* inFixedWidthFont(QLabel* label)
{
    // The system font brings its own size and weight. Those of the label are carried over, so this
    // must run after styled() has set them.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(label->font().pointSizeF());
    font.setWeight(label->font().weight());
    label->setFont(font);
    return label;
}

// A label paints its text with WindowText and a button with ButtonText, so setting both lets one
// call serve either kind. The rest of the widget's palette stays as it was.
void setTone(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// The brand mark drawn in one colour, fitted into a box (a template image).
QPixmap markPixmap(const QSize& box, const QColor& color)
{
    static const std::string path = OrvoHelperBundle::brandMark();
    QSvgRenderer renderer(qt(path));
    // An unreadable mark gives a null pixmap, which the constructor takes as the sign to hide the
    // label.
    if (!renderer.isValid()) return {};
    const qreal ratio = qGuiApp->devicePixelRatio();
    const QSize size = renderer.defaultSize().scaled(box, Qt::KeepAspectRatio);
    // The pixmap has device pixels but is measured in logical ones: at a ratio of 2, a mark fitted
    // to 9 x 17 gets 18 x 34 pixels and still takes 9 x 17 in the layout. The ratio is set before
    // the painter opens, so the drawing below can use logical sizes.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the alpha already in the pixmap and replaces the colour, so the fill tints
    // just the drawn shape. It needs the transparent background and the rendered mark to be there
    // first.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    return pixmap;
}

// A round icon button of the action row, from the icon theme, else the style's own.
QToolButton* roundButton(QWidget* parent, const char* name, const char* icon, QStyle::StandardPixmap fallback,
                         const char* help)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon::fromTheme(icon, parent->style()->standardIcon(fallback)));
    button->setToolTip(help);
    // The side of 34 goes with the radius of 17 in the style sheet below: half the side makes the
    // square a circle, so change both together.
    button->setFixedSize(34, 34);
    button->setAutoRaise(true);
    button->setStyleSheet(QString("QToolButton { border: none; border-radius: 17px; background: %1; color: %2; }")
                              .arg(PanelStyle::css(PanelStyle::fill()), PanelStyle::css(PanelStyle::soft())));
    return button;
}

} // namespace

// The view keeps a reference to the model, so the model must outlive it. Widgets whose text never
// changes, such as the product name, are local variables here; those that refresh() updates are
// members.
HelperPanelView::HelperPanelView(HelperPanelModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setFixedWidth(fixedWidth);
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(18, 18, 18, 18);
    // With no spacing of its own, the column takes its gaps from the explicit addSpacing() calls.
    body->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    mark_ = new QLabel(this);
    mark_->setObjectName("mark");
    mark_->setPixmap(markPixmap(QSize(10, 17), PanelStyle::ink()));
    // Without a mark the label is hidden, so the product name moves to the left edge instead of
    // standing behind an empty gap.
    mark_->setVisible(!mark_->pixmap().isNull());
    auto* product = label(this, "product", 14, QFont::DemiBold);
    product->setText("Orvo");
    libraryProblem_ = label(this, "libraryProblem", 11);
    setTone(libraryProblem_, PanelStyle::problem());
    header->addWidget(mark_);
    header->addWidget(product);
    header->addStretch();
    header->addWidget(libraryProblem_);
    body->addLayout(header);
    body->addSpacing(18);

    auto* status = new QVBoxLayout;
    status->setSpacing(6);
    auto* stateLine = new QHBoxLayout;
    mode_ = label(this, "mode", 12, QFont::Medium);
    elapsed_ = inFixedWidthFont(label(this, "elapsed", 12, QFont::Medium));
    // The mode and the time use different font families; aligning baselines keeps their letters on
    // one line.
    stateLine->addWidget(mode_, 0, Qt::AlignBaseline);
    stateLine->addStretch();
    stateLine->addWidget(elapsed_, 0, Qt::AlignBaseline);
    status->addLayout(stateLine);
    title_ = lines(2, this, "title", 20, QFont::DemiBold);
    status->addSpacing(4);
    status->addWidget(title_);
    deliverable_ = lines(1, this, "deliverable", 13);
    status->addWidget(deliverable_);
    hint_ = label(this, "hint", 11);
    hint_->setWordWrap(true);
    // The hint's text is fixed, so refresh() merely shows or hides it.
    hint_->setText(notLinkedHint);
    setTone(hint_, PanelStyle::faint());
    status->addWidget(hint_);
    body->addLayout(status);

    issue_ = inFixedWidthFont(lines(2, this, "issue", 10));
    // The gap of 12 above the error belongs to the label itself, so it disappears with the label
    // when there is no error. A spacer in the layout would stay.
    issue_->setContentsMargins(0, 12, 0, 0);
    setTone(issue_, PanelStyle::problem());
    body->addWidget(issue_);

    card_ = new QFrame(this);
    card_->setObjectName("renderCard");
    // The selector names the card because QLabel is a QFrame too: a bare QFrame rule would also
    // paint a background behind the labels inside.
    card_->setStyleSheet(QString("QFrame#renderCard { background: %1; border-radius: 12px; }").arg(PanelStyle::css(PanelStyle::fill())));
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->setSpacing(10);
    auto* cardHead = new QHBoxLayout;
    cardHead->setSpacing(6);
    cardIcon_ = new QLabel(card_);
    cardIcon_->setObjectName("renderIcon");
    cardTitle_ = label(card_, "renderTitle", 12, QFont::DemiBold);
    cardHead->addWidget(cardIcon_);
    cardHead->addWidget(cardTitle_);
    cardHead->addStretch();
    cardLayout->addLayout(cardHead);
    cardText_ = lines(3, card_, "renderText", 11);
    setTone(cardText_, PanelStyle::soft());
    cardLayout->addWidget(cardText_);
    progress_ = new QProgressBar(card_);
    progress_->setObjectName("renderProgress");
    // The bar counts in thousandths, as it takes whole numbers and the model's progress is a
    // fraction.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    cardLayout->addWidget(progress_);
    // Both buttons sit in one widget so that refresh() can hide them, and the space they take,
    // with a single call.
    cardButtons_ = new QWidget(card_);
    auto* cardButtonRow = new QHBoxLayout(cardButtons_);
    cardButtonRow->setContentsMargins(0, 0, 0, 0);
    cardButtonRow->setSpacing(8);
    upload_ = new QPushButton(cardButtons_);
    upload_->setObjectName("uploadButton");
    upload_->setStyleSheet(QString("QPushButton { border: none; border-radius: 14px; padding: 7px 12px; background: %1; color: %2; font-weight: 600; }")
                               .arg(PanelStyle::css(PanelStyle::fill()), PanelStyle::css(PanelStyle::ink())));
    dismiss_ = new QPushButton("Not now", cardButtons_);
    dismiss_->setObjectName("dismissButton");
    dismiss_->setStyleSheet(QString("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 7px 12px; background: transparent; color: %2; }")
                                .arg(PanelStyle::css(PanelStyle::hairline()), PanelStyle::css(PanelStyle::soft())));
    cardButtonRow->addWidget(upload_, 1);
    cardButtonRow->addWidget(dismiss_);
    cardLayout->addWidget(cardButtons_);
    body->addSpacing(14);
    body->addWidget(card_);

    auto* hairline = new QFrame(this);
    hairline->setFixedHeight(1);
    hairline->setStyleSheet(QString("background: %1;").arg(PanelStyle::css(PanelStyle::hairline())));
    body->addSpacing(16);
    body->addWidget(hairline);
    body->addSpacing(16);

    auto* keepAwakeRow = new QHBoxLayout;
    auto* keepAwakeText = label(this, "keepAwakeText", 12);
    keepAwakeText->setText("Keep computer awake");
    setTone(keepAwakeText, PanelStyle::soft());
    keepAwake_ = new QCheckBox(this);
    keepAwake_->setObjectName("keepAwakeSwitch");
    keepAwakeRow->addWidget(keepAwakeText);
    keepAwakeRow->addStretch();
    keepAwakeRow->addWidget(keepAwake_);
    body->addLayout(keepAwakeRow);
    body->addSpacing(14);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* open = new QPushButton("Open Orvo", this);
    open->setObjectName("openOrvoButton");
    open->setFixedHeight(34);
    open->setStyleSheet(QString("QPushButton { border: none; border-radius: 17px; padding: 0 8px; background: %1; color: %2; font-weight: 600; }")
                            .arg(PanelStyle::css(PanelStyle::fill()), PanelStyle::css(PanelStyle::ink())));
    auto* sync = roundButton(this, "syncButton", "view-refresh", QStyle::SP_BrowserReload, "Sync now");
    auto* quit = roundButton(this, "quitButton", "system-shutdown", QStyle::SP_DialogCloseButton, "Quit Resolve Helper");
    actions->addWidget(open, 1);
    actions->addWidget(sync);
    actions->addWidget(quit);
    body->addLayout(actions);

    // Each lambda reads the callback from the model at the moment of the click, so one that is
    // assigned after the view was built is still the one called.
    connect(upload_, &QPushButton::clicked, this, [this] { model_.onUploadRender(); });
    connect(dismiss_, &QPushButton::clicked, this, [this] { model_.onDismissRender(); });
    connect(open, &QPushButton::clicked, this, [this] { model_.onOpenOrvo(); });
    connect(sync, &QToolButton::clicked, this, [this] { model_.onSync(); });
    connect(quit, &QToolButton::clicked, this, [this] { model_.onQuit(); });
    // The switch only reports the flip; the agent stores it and publishes the new value.
    connect(keepAwake_, &QCheckBox::clicked, this, [this] {
        model_.onToggleKeepAwake();
        // The box has already flipped itself when clicked is emitted, so this puts the model's
        // value back if the callback left it unchanged. setChecked() does not emit clicked, so
        // neither this call nor the one in refresh() reports a flip again.
        keepAwake_->setChecked(model_.keepAwake());
    });

    clock_ = new QTimer(this);
    // Tracked time grows without any change in the model, so the observer alone would leave the
    // figure standing still.
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] { refreshElapsed(); });
    clock_->start();

    model_.observe([this] { refresh(); });
    // The state labels have no text until this first run. onContentChanged is still its empty
    // default here, so an owner that needs the first size must ask for it itself.
    refresh();
}

// Safe to repeat, as each run sets the texts and visibility anew from the model. The time is read
// once at the top, so the problem, the mode and the title are judged at the same instant.
void HelperPanelView::refresh()
{
    const Date now = Clock::now();
    const auto& activity = model_.activity();

    const auto problem = libraryProblem(model_.cloud(), activity, now);
    libraryProblem_->setText(qt(problem.value_or("")));
    libraryProblem_->setVisible(problem.has_value());

    const Mode currentMode = mode(activity, now);
    mode_->setText(qt(modeText(currentMode)));
    setTone(mode_, PanelStyle::color(modeTone(currentMode)));
    setTone(elapsed_, PanelStyle::color(modeTone(currentMode)));
    refreshElapsed();

    const auto name = projectName(activity);
    title_->setText(qt(title(activity, now)));
    // A project's name gets the strong colour; a title that stands in for a missing name, such as
    // "Open Orvo to follow Resolve", gets the softer one.
    setTone(title_, name ? PanelStyle::ink() : PanelStyle::soft());
    const auto line = deliverableLine(activity);
    // The placeholder appears for a named project without a deliverable, in the faint colour. With
    // no project name the whole line is hidden, whatever its text.
    deliverable_->setText(qt(line.value_or("No deliverable")));
    setTone(deliverable_, line ? PanelStyle::soft() : PanelStyle::faint());
    deliverable_->setVisible(name.has_value());
    hint_->setVisible(showsNotLinkedHint(activity));

    const auto error = issue(model_.helper());
    issue_->setText(qt(error.value_or("")));
    issue_->setVisible(error.has_value());

    const auto& offer = model_.renderOffer();
    card_->setVisible(showsRenderOffer(offer));
    // offer is an optional that the lines below dereference, so showsRenderOffer() must be false
    // when it is empty. A hidden card keeps its old contents until the next offer overwrites them.
    if (showsRenderOffer(offer)) {
        const bool failed = offer->state == ResolveRenderOffer::State::failed;
        const QColor symbolColor = failed ? PanelStyle::problem() : PanelStyle::live();
        QIcon icon = QIcon::fromTheme(qt(renderOfferIcon(offer->state)));
        QPixmap symbol(12, 12);
        // A new pixmap holds undefined pixels, and the SourceIn tint further down depends on the
        // alpha around the icon being zero.
        symbol.fill(Qt::transparent);
        QPainter painter(&symbol);
        // Where the icon theme lacks the symbol, a dot 10 wide in the same colour takes its place,
        // so the card still tells a failure from the other states.
        if (icon.isNull()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(symbolColor);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(1, 1, 10, 10));
        } else {
            icon.paint(&painter, symbol.rect());
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(symbol.rect(), symbolColor);
        }
        // Painting is ended before the label takes the pixmap, so the drawing is complete by then.
        painter.end();
        cardIcon_->setPixmap(symbol);
        cardTitle_->setText(qt(renderOfferTitle(*offer)));
        setTone(cardTitle_, PanelStyle::ink());
        cardText_->setText(qt(renderOfferText(*offer)));
        const auto fraction = renderOfferProgress(*offer);
        progress_->setVisible(fraction.has_value());
        // A half-done upload gives 0.5 * 1000 = 500. QProgressBar ignores a value outside its
        // range, so the fraction has to arrive already held between 0 and 1. Without a fraction
        // the hidden bar goes back to 0.
        progress_->setValue(static_cast<int>(fraction.value_or(0) * 1000));
        const auto uploadText = uploadButtonText(*offer);
        // No upload text means there is nothing to decide, as during an upload, so "Not now" goes
        // together with the upload button.
        cardButtons_->setVisible(uploadText.has_value());
        upload_->setText(qt(uploadText.value_or("")));
    }

    keepAwake_->setChecked(model_.keepAwake());
    // The view takes its new size before the callback runs, so that the window around it fits
    // itself to the current content.
    adjustSize();
    onContentChanged();
}

// Runs at each tick of clock_ and from refresh(), and reads the time itself because a tick brings
// no model change.
void HelperPanelView::refreshElapsed()
{
    const Date now = Clock::now();
    const auto& activity = model_.activity();
    const bool shows = showsElapsed(activity, now);
    elapsed_->setVisible(shows);
    // trackingSince is optional, and showsElapsed() has to be false when it is empty, or this
    // would dereference nothing. Work tracked since 3725 seconds ago reads "1:02:05".
    if (shows) elapsed_->setText(qt(elapsed(*activity.trackingSince, now)));
}
