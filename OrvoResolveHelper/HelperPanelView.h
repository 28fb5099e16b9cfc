// The content of the helper's panel: the brand header with a cloud-library problem, the
// state of the Resolve work, the last upload error, the render-offer card, the
// keep-awake switch and three actions. It redraws whenever the model changes (and the
// tracked time every second); its buttons only call the model's callbacks. Every text
// from a file is shown as plain text. Main thread only.
#pragma once

#include "OrvoResolveHelper/HelperPanelModel.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

class HelperPanelView : public QWidget {
public:
    // The view's fixed width, margins included.
    static constexpr int fixedWidth = 320;

    explicit HelperPanelView(HelperPanelModel& model, QWidget* parent = nullptr);

    // Re-reads the model and the time.
    void refresh();

    // Called after every refresh, so that the window around the view can fit it again.
    std::function<void()> onContentChanged = [] {};

private:
    void refreshElapsed();

    HelperPanelModel& model_;
    QLabel* mark_;
    QLabel* libraryProblem_;
    QLabel* mode_;
    QLabel* elapsed_;
    QLabel* title_;
    QLabel* deliverable_;
    QLabel* hint_;
    QLabel* issue_;
    QFrame* card_;
    QLabel* cardIcon_;
    QLabel* cardTitle_;
    QLabel* cardText_;
    QProgressBar* progress_;
    QWidget* cardButtons_;
    QPushButton* upload_;
    QPushButton* dismiss_;
    QCheckBox* keepAwake_;
    QTimer* clock_;
};
