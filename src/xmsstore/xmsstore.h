// xmsstore.h - pictures, palettes and animation frames kept in extended memory through the XMS
// driver. A block is a handle and 32-bit byte offsets; handle 0 stands for conventional memory
// in a move. demo1's form keeps a 1 KB probe block, checks the driver version, copies the last
// error code (BL) into BL_Info and ignores move offsets; demo2's addresses blocks at any offset.
// Results: 1 success, 0 failure.
#pragma once

#include <cstdint>

extern uint8_t BL_Info;            // demo1: BL of the last driver call
extern uint16_t xms_probe_handle;  // demo1: the probe block, 0 when not held

int16_t XMS_Install(void);                        // demo1: detect, version >= 2.00, probe block
int16_t XMS_Destall(void);                        // demo1: frees the probe block
[[noreturn]] void xms_fail(const char* message);  // "<message>. error type: BL_Info=%x", exit 1

int16_t xms_detect(void);
uint16_t xms_version(void);
void xms_query_free(uint16_t* largest_kb, uint16_t* total_kb);
uint16_t xms_free_handles(void);  // demo1, through the probe block
int16_t xms_alloc(uint16_t size_kb, uint16_t* handle);
int16_t xms_free(uint16_t handle);
int16_t xms_block_info(uint16_t handle, uint8_t* lock_count, uint8_t* free_handles,
                       uint16_t* size_kb);
int16_t xms_store(uint16_t handle, uint32_t offset, const void* source, uint32_t length);
int16_t xms_load(void* destination, uint16_t handle, uint32_t offset, uint32_t length);
