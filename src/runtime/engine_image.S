/* The companion engine's executable, carried as read-only bytes inside the launcher. */
#ifdef OV_ENGINE_IMAGE
  .section .rodata.ov_engine_image, "a"
  .balign 16
  .global ov_engine_image_begin
ov_engine_image_begin:
  .incbin OV_ENGINE_IMAGE
  .global ov_engine_image_end
ov_engine_image_end:
#else
  .section .rodata.ov_engine_image, "a"
  .global ov_engine_image_begin
  .global ov_engine_image_end
ov_engine_image_begin:
ov_engine_image_end:
#endif
  .section .note.GNU-stack, "", @progbits
