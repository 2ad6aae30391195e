#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

namespace zunavo::shell {

// Turns files dragged from the file manager over a widget (or any of its children, also those
// added later) into the page's events "drag-enter" {"paths": [...]}, "drag-over" (null),
// "drag-leave" (null) and "drag-drop" {"paths": [...]}; the paths of a drop are first handed to
// `dropped` (paths the user gave). Drags that carry no local file (one that starts inside the
// page, say) are left to the widget.
class FileDropFilter : public QObject {
  public:
    using Send = std::function<void(const QString& name, const QString& payload_json)>;
    using Dropped = std::function<void(const std::vector<std::filesystem::path>& paths)>;

    FileDropFilter(QWidget* target, Send send, Dropped dropped);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watch(QObject* object);

    Send send_;
    Dropped dropped_;
    // A widget and its child may both see one drag: the page hears one enter and one leave.
    bool active_ = false;
};

}  // namespace zunavo::shell
