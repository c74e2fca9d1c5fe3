#pragma once
// The save dialog of the desktop: a file dialog shown without blocking (no
// nested event loop); it answers once, when the user saves or cancels.

#include <QPointer>
#include <memory>

#include "ui/DiagnosticExport.h"

class QFileDialog;

namespace sv::ui {

class WidgetSaveDialog final : public SaveDialog {
  public:
    WidgetSaveDialog();
    ~WidgetSaveDialog() override;
    void open(const diagnostics::SaveRequest& request, Done done) override;
    bool isOpen() const override;
    void raise() override;
    // The dialog while it is open (for tests); none otherwise.
    QFileDialog* dialog() const;

  private:
    QPointer<QFileDialog> dialog_;
};

}  // namespace sv::ui
