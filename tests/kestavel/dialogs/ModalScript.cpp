#include "ModalScript.h"

#include <QAbstractButton>

namespace testsupport {

ModalScript::ModalScript() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(5);
}

ModalScript::~ModalScript() { timer_.stop(); }

ModalScript& ModalScript::ThenMessage(std::function<void()> whileShown) {
    return Then<QMessageBox>([this, whileShown](QMessageBox* box) {
        messages_.push_back({box->windowTitle(), box->text(), box->icon()});
        if (whileShown) whileShown();
        box->button(QMessageBox::Ok)->click();
    });
}

void ModalScript::Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || busy_) return;
    if (modal == lastHandled_ || steps_.empty() || !steps_.front().matches(modal)) {
        // A window nobody expected would hang the test: close it after a while.
        if (modal != lastHandled_ && ++idleTicks_ > 400) {
            unexpected_.push_back(modal->metaObject()->className() + std::string(": ") +
                                  modal->windowTitle().toStdString());
            modal->close();
            idleTicks_ = 0;
        }
        return;
    }
    idleTicks_ = 0;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    lastHandled_ = modal;
    busy_ = true;
    // Run outside this timer's slot: the action may open a nested modal loop.
    QTimer::singleShot(0, modal, [this, step, modal] {
        busy_ = false;
        step.action(modal);
    });
}

std::string ModalScript::Report() const {
    std::string out = std::to_string(steps_.size()) + " step(s) left";
    for (const auto& u : unexpected_) out += "; closed unexpected " + u;
    return out;
}

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "kestavel_tests";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

void ResetEventLoops() {
    // A full application loop clears the "quit now" state when it starts and ends.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace testsupport
