#pragma once
// Return and Enter press the focused button of our views as Space does (Qt
// Quick's controls take only Space), and open a closed pop-up picker; a text
// field keeps them for itself.

#include <QObject>

namespace sv::ui {

class ReturnKeyActivation final : public QObject {
  public:
    // Watches the key events of the whole application while it lives.
    ReturnKeyActivation();
    ~ReturnKeyActivation() override;
    ReturnKeyActivation(const ReturnKeyActivation&) = delete;
    ReturnKeyActivation& operator=(const ReturnKeyActivation&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace sv::ui
