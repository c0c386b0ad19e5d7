// Geometry of the main window's panes, and of the dialogs' controls, without the
// toolkit: plain integer arithmetic on pixel sizes.
#pragma once

namespace kelvo {

struct PaneRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const PaneRect&) const = default;
};

struct PaneLayout {
  PaneRect browser;
  PaneRect activity;
  PaneRect error;
  PaneRect tree;

  bool operator==(const PaneLayout&) const = default;
};

// The four panes in a client area of `width` x `height` pixels whose top left is 0, 0:
// the browser on the right two thirds, the full height; the tree, the activity log
// and the error log stacked in the left third. Integer division everywhere, so
// (2*W)/3 is not twice W/3 and a pixel column or row may stay uncovered.
PaneLayout LayoutPanes(int width, int height);

// Font metrics that dialog units are measured in: the average character width (from
// the 52 letters of the alphabet, rounded as the dialog framework does) and the
// character height, both in pixels.
struct DialogBaseUnits {
  int average_char_width = 0;
  int char_height = 0;
};

// The average character width of a font whose 52 letters "A".."Z" "a".."z" take
// `alphabet_width` pixels: the framework's (alphabet_width / 26 + 1) / 2.
int AverageCharWidth(int alphabet_width);

// Dialog units to pixels: x = du * average_char_width / 4, y = du * char_height / 8,
// rounded to the nearest pixel (halves away from zero).
int DialogUnitsToPixelsX(int dialog_units, const DialogBaseUnits& base);
int DialogUnitsToPixelsY(int dialog_units, const DialogBaseUnits& base);

}  // namespace kelvo
