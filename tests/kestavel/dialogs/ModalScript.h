// Answers modal windows as they come up, step by step, so a test can drive
// dialogs that run their own event loops (and the message boxes they open).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SeenMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    bool operator==(const SeenMessage&) const = default;
};

class ModalScript {
public:
    ModalScript();
    ~ModalScript();

    // The next modal window, of class T, gets `action`.
    template <class T>
    ModalScript& Then(std::function<void(T*)> action) {
        steps_.push_back({[](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                          [action](QWidget* w) { action(qobject_cast<T*>(w)); }});
        return *this;
    }
    // The next modal window is a message box: record it and press OK.
    ModalScript& ThenMessage(std::function<void()> whileShown = {});

    const std::vector<SeenMessage>& Messages() const { return messages_; }
    // True when every step ran and no unexpected modal window had to be closed.
    bool Finished() const { return steps_.empty() && unexpected_.empty(); }
    std::string Report() const;

private:
    struct Step {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> action;
    };
    void Tick();

    QTimer timer_;
    std::deque<Step> steps_;
    QPointer<QWidget> lastHandled_;
    bool busy_ = false;
    int idleTicks_ = 0;
    std::vector<SeenMessage> messages_;
    std::vector<std::string> unexpected_;
};

// Makes sure a QApplication exists (offscreen in the tests' environment).
void EnsureApplication();
// After QCoreApplication::exit: lets later event loops of this process run again.
void ResetEventLoops();

} // namespace testsupport
