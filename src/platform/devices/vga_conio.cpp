// vga_conio.cpp - the conio text services of pc.h on the machine's VGA.
#include "pc.h"
#include "vga.h"

void pc_textmode(int mode) { pc::machine_vga().text_mode(mode, pc_now_ps()); }

void pc_gettextinfo(pc_text_info* info) { pc::machine_vga().text_info(info); }

void pc_clrscr(void) { pc::machine_vga().clear_screen(); }
