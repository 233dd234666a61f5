#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "app/window/message_presenter.h"

namespace portwright {

// The id of the scrolling box's text, a read-only multi-line edit.
inline constexpr int kMessageTextId = 1001;

// The text as an edit control shows it: every line ended by CR LF (a lone LF or CR included).
std::wstring WithCrLf(std::wstring_view text);

// Whether a text of this measured height, wrapped at the box's width, is too tall for a plain
// message box on a work area of the given height (the box would outgrow the screen).
bool NeedsScrollingBox(int text_height, int work_area_height);

// Shows each text as a modal box titled "Portwright" with one OK button and no icon, owned by
// the thread's active window: MessageBoxW for texts that fit the screen, a box of the same
// kind with the text whole in a scrolling read-only field for longer ones.
class WindowsMessageBox final : public MessagePresenter {
 public:
  void Show(std::string_view text) override;
};

}  // namespace portwright
