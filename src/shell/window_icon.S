/* The window's icon (resources/icons/icon.png), carried as read-only bytes inside the program. */
#if !defined(OV_WINDOW_ICON)
#error "OV_WINDOW_ICON must name the icon file"
#endif
  .section .rodata.ov_window_icon, "a"
  .global ov_window_icon_begin
ov_window_icon_begin:
  .incbin OV_WINDOW_ICON
  .global ov_window_icon_end
ov_window_icon_end:
  .section .note.GNU-stack, "", @progbits
