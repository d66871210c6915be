/* The public header as a C program sees it. */
#include "playplugin.h"

#include <stdio.h>

int main(void) {
  SnapShotParam snap = {0};
  DisplayZoomParam zoom = {0};
  PlayDrawCallback draw = NULL;
  PlayHandle* handle = NULL;
  (void)draw;
  (void)handle;
  if (sizeof snap != 552 || sizeof zoom != 20 || sizeof(PluginAbility) != 72 ||
      sizeof(DecodeFrameInfo) != 16) {
    puts("record sizes differ");
    return 1;
  }
  return 0;
}
