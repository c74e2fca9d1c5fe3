#pragma once
// What the controller asks of the update checker: re-evaluating whether a
// reminder may be shown, after every change of what the reminder gate reads.

namespace sv::updates {

class UpdateCheckerHandle {
  public:
    virtual ~UpdateCheckerHandle() = default;
    virtual void refreshAutomaticState() = 0;
};

}  // namespace sv::updates
