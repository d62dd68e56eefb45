/* Serial port driver: one 8250/16450 UART behind the first 8259, interrupt-driven, with a
 * 1024-byte ring for each direction. The interrupt routine fills the receive ring and
 * empties the transmit ring; the byte-level calls run on the main line. */
#ifndef PLATFORM_SERIAL_H
#define PLATFORM_SERIAL_H

#include "ilib/gpstypes.h"
#include "pc/pc.h"

#define SERIAL_BUFF_SIZE 1024

/* Rings: storage, positions and counts. The interrupt routine moves the receive head and the
 * transmit tail; the main line moves the transmit head and the receive tail. */
extern UBYTE serial_outgoing_buffer[SERIAL_BUFF_SIZE];
extern UBYTE serial_incoming_buffer[SERIAL_BUFF_SIZE];
extern UBYTE* volatile serial_out_head_ptr;
extern UBYTE* volatile serial_out_tail_ptr;
extern UBYTE* volatile serial_in_head_ptr;
extern UBYTE* volatile serial_in_tail_ptr;
extern volatile INT16 serial_tx_buff_char_cnt;
extern volatile INT16 serial_rx_buff_char_cnt;
extern INT16 tx_insert_count;

/* Hardware state of the port in use. */
extern INT16 uart_base;
extern INT16 com_vector;
extern INT16 pic_bit_to_use;
extern INT16 pic_ack_value;
extern UBYTE set_pic_bit;
extern ISR_VECTOR old_vector;
extern UBYTE line_control_register;

void do_serial_hw_initialization(INT16 com_port_to_use, INT16 baud_rate, INT16 data_length,
                                 INT16 stop_bits, INT16 parity);
void restore_serial(void);

UBYTE putchar_serial(UBYTE out_value);
INT16 getchar_serial(void);
INT16 serial_rx_char_cnt(void);
INT16 serial_tx_char_cnt(void);
UINT16 get_desired_char_serial(INT16 char_count);
INT16 serial_tx_buff_free_space(void);
void flush_tx_serial_buffer(void);
void flush_rx_serial_buffer(void);
void puts_serial(const char* output_string);
void assert_break_signal(void);
void remove_break_signal(void);

#endif
