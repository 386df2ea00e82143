/* The updater scripts, carried as read-only bytes inside the launcher. */
#if !defined(OV_UPDATER_SH) || !defined(OV_UPDATER_PS1)
#error "OV_UPDATER_SH and OV_UPDATER_PS1 must name the updater scripts"
#endif
  .section .rodata.ov_updater_scripts, "a"
  .global ov_updater_sh_begin
ov_updater_sh_begin:
  .incbin OV_UPDATER_SH
  .global ov_updater_sh_end
ov_updater_sh_end:
  .global ov_updater_ps1_begin
ov_updater_ps1_begin:
  .incbin OV_UPDATER_PS1
  .global ov_updater_ps1_end
ov_updater_ps1_end:
  .section .note.GNU-stack, "", @progbits
