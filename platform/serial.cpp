/* Serial port driver: set-up and restore of one 8250/16450 UART behind the first 8259, its
 * interrupt routine, and the two rings with their main-line calls. The interrupt routine owns
 * the receive head and the transmit tail, the main line the transmit head and the receive
 * tail; the main line disables interrupts around every update it makes to a ring, its count
 * or IER. */
#include "platform/serial.h"

#include <stddef.h>

/* UART register offsets from uart_base. */
#define UART_DATA 0 /* RBR / THR; DLL while DLAB */
#define UART_IER 1  /* IER; DLM while DLAB */
#define UART_IIR 2
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_MSR 6

#define IER_ETBEI 0x02
#define IER_RX_AND_MODEM 0x09 /* ERBFI | EDSSI */

#define IIR_NO_INTERRUPT 0x01
#define IIR_SOURCE 0x06
#define IIR_LINE_STATUS 0x06
#define IIR_RX_DATA 0x04
#define IIR_TX_EMPTY 0x02

#define LCR_DLAB 0x80
#define LCR_BREAK 0x40
#define LCR_STICK_PARITY 0x20
#define LCR_EVEN_PARITY 0x10
#define LCR_PARITY_ENABLE 0x08
#define LCR_TWO_STOP_BITS 0x04

#define MCR_DTR_RTS_OUT2 0x0B

#define LSR_DR 0x01
#define LSR_OE 0x02 /* overrun: a byte was lost */
#define LSR_PE 0x04 /* parity error */
#define LSR_FE 0x08 /* framing error */
#define LSR_BI 0x10 /* break */
#define LSR_THRE 0x20
#define LSR_TEMT 0x40 /* holding and shift registers both empty */
#define LSR_ERRORS (LSR_OE | LSR_PE | LSR_FE | LSR_BI)

#define PIC_COMMAND 0x20
#define PIC_MASK 0x21

/* INT 14h parameter byte: 9600 baud, no parity, one stop bit, 8 data bits. */
#define BIOS_9600_8N1 0xE3

#define UART_CLOCK_HZ 1843200UL

UBYTE serial_outgoing_buffer[SERIAL_BUFF_SIZE];
UBYTE serial_incoming_buffer[SERIAL_BUFF_SIZE];
UBYTE* volatile serial_out_head_ptr;
UBYTE* volatile serial_out_tail_ptr;
UBYTE* volatile serial_in_head_ptr;
UBYTE* volatile serial_in_tail_ptr;
volatile INT16 serial_tx_buff_char_cnt;
volatile INT16 serial_rx_buff_char_cnt;
INT16 tx_insert_count;

INT16 uart_base;
INT16 com_vector;
INT16 pic_bit_to_use;
INT16 pic_ack_value;
UBYTE set_pic_bit;
ISR_VECTOR old_vector;
UBYTE line_control_register;

static volatile UBYTE line_status;
/* Beside each received byte: the LSR error bits (OE, PE, FE, BI) it came with, or OE when the
 * byte before it was dropped on a full ring. */
static UBYTE serial_incoming_errors[SERIAL_BUFF_SIZE];
/* Error bits that a read of LSR cleared before the byte they belong to was stored, and the
 * mark of a byte dropped on a full ring: the next byte stored carries them. */
static volatile UBYTE unclaimed_errors;
/* Characters the interrupt routine has stored in the receive ring and the main line has taken
 * from it (a flush takes them all), both counted modulo 2^16; and the stored count at the
 * moment the transmitter took the last character queued, once it has. */
static volatile UINT16 serial_rx_stored_count;
static UINT16 serial_rx_taken_count;
static volatile UINT16 serial_rx_stored_at_last_start;
static volatile UBYTE serial_tx_last_start_seen;

static UBYTE* next_out_position(UBYTE* p) {
  ++p;
  return p == serial_outgoing_buffer + SERIAL_BUFF_SIZE ? serial_outgoing_buffer : p;
}

static UBYTE* next_in_position(UBYTE* p) {
  ++p;
  return p == serial_incoming_buffer + SERIAL_BUFF_SIZE ? serial_incoming_buffer : p;
}

static uint16_t uart_port(INT16 offset) {
  return (uint16_t)(uart_base + offset);
}

/* Reading LSR clears its error bits, which belong to the byte in RBR: whoever reads it keeps
 * them for that byte. Called with interrupts disabled. */
static UBYTE read_line_status(void) {
  UBYTE lsr = pc_inp(uart_port(UART_LSR));
  unclaimed_errors = (UBYTE)(unclaimed_errors | (lsr & LSR_ERRORS));
  return lsr;
}

/* LSR is read before each byte, so each byte is stored with the errors it came with. */
static void receive_pending_bytes(void) {
  for (UBYTE lsr = read_line_status(); lsr & LSR_DR; lsr = read_line_status()) {
    UBYTE byte = pc_inp(uart_port(UART_DATA));
    UBYTE* next = next_in_position(serial_in_head_ptr);
    if (next == serial_in_tail_ptr) {
      unclaimed_errors = LSR_OE;
      continue;
    }
    serial_incoming_errors[serial_in_head_ptr - serial_incoming_buffer] = unclaimed_errors;
    unclaimed_errors = 0;
    *serial_in_head_ptr = byte;
    serial_in_head_ptr = next;
    serial_rx_buff_char_cnt = serial_rx_buff_char_cnt + 1;
    serial_rx_stored_count = (UINT16)(serial_rx_stored_count + 1);
  }
}

/* The transmit interrupt stays on after the last character queued is written, until THRE
 * comes with the ring empty: then the transmitter has taken that character into its shift
 * register and it goes onto the wire (a PC emulator's port sends it then). The receive count
 * is marked at that moment, whenever the main line looks: what was stored before cannot
 * answer what was sent. A byte that arrived with it is served first (IIR's order), so it
 * counts as before. */
static void send_queued_bytes(void) {
  UBYTE lsr = read_line_status();
  while ((lsr & LSR_THRE) && serial_out_tail_ptr != serial_out_head_ptr) {
    pc_outp(uart_port(UART_DATA), *serial_out_tail_ptr);
    serial_out_tail_ptr = next_out_position(serial_out_tail_ptr);
    serial_tx_buff_char_cnt = serial_tx_buff_char_cnt - 1;
    lsr = read_line_status();
  }
  if (serial_out_tail_ptr == serial_out_head_ptr && (lsr & LSR_THRE)) {
    if (!serial_tx_last_start_seen) {
      serial_rx_stored_at_last_start = serial_rx_stored_count;
      serial_tx_last_start_seen = 1;
    }
    pc_outp(uart_port(UART_IER), (UBYTE)(pc_inp(uart_port(UART_IER)) & ~IER_ETBEI));
  }
}

/* Serves every cause the UART has pending before the one end of interrupt. */
PC_INTERRUPT_ROUTINE(serial_handler) {
  for (;;) {
    UBYTE iir = pc_inp(uart_port(UART_IIR));
    if (iir & IIR_NO_INTERRUPT) {
      break;
    }
    switch (iir & IIR_SOURCE) {
      case IIR_RX_DATA:
        receive_pending_bytes();
        break;
      case IIR_TX_EMPTY:
        send_queued_bytes();
        break;
      case IIR_LINE_STATUS:
        line_status = read_line_status();
        break;
      default:
        (void)pc_inp(uart_port(UART_MSR));
        break;
    }
  }
  pc_outp(PIC_COMMAND, (UBYTE)pic_ack_value);
}

static UBYTE compose_line_control(INT16 data_length, INT16 stop_bits, INT16 parity) {
  UBYTE lcr = 0;
  switch (parity) {
    case 1:
      lcr |= LCR_PARITY_ENABLE;
      break;
    case 2:
      lcr |= LCR_PARITY_ENABLE | LCR_EVEN_PARITY;
      break;
    case 3:
      lcr |= LCR_PARITY_ENABLE | LCR_STICK_PARITY;
      break;
    case 4:
      lcr |= LCR_PARITY_ENABLE | LCR_EVEN_PARITY | LCR_STICK_PARITY;
      break;
    default:
      break;
  }
  switch (data_length) {
    case 5:
      break;
    case 6:
      lcr |= 0x01;
      break;
    case 7:
      lcr |= 0x02;
      break;
    default:
      lcr |= 0x03;
      break;
  }
  if (stop_bits != 1) {
    lcr |= LCR_TWO_STOP_BITS;
  }
  return lcr;
}

/* A baud rate of 0 or less has no divisor: the port is left as it is, and not set up. */
void do_serial_hw_initialization(INT16 com_port_to_use, INT16 baud_rate, INT16 data_length,
                                 INT16 stop_bits, INT16 parity) {
  if (baud_rate <= 0) {
    return;
  }
  /* Every port number goes to the BIOS, which knows what ports the machine has: a port it has
   * not ends the run there, before any register of the wrong UART is written. */
  (void)pc_bios_serial_init((uint16_t)(com_port_to_use - 1), BIOS_9600_8N1);

  serial_in_head_ptr = serial_incoming_buffer;
  serial_in_tail_ptr = serial_incoming_buffer;
  serial_out_head_ptr = serial_outgoing_buffer;
  serial_out_tail_ptr = serial_outgoing_buffer;
  serial_rx_buff_char_cnt = 0;
  serial_tx_buff_char_cnt = 0;
  tx_insert_count = 0;
  unclaimed_errors = 0;
  serial_rx_stored_count = 0;
  serial_rx_taken_count = 0;
  serial_tx_last_start_seen = 0;

  if (com_port_to_use == 2) {
    com_vector = 0x0B;
    uart_base = 0x2F8;
    pic_bit_to_use = 0x08;
    pic_ack_value = 0x63;
  } else {
    com_vector = 0x0C;
    uart_base = 0x3F8;
    pic_bit_to_use = 0x10;
    pic_ack_value = 0x64;
  }

  old_vector = pc_get_vector((uint8_t)com_vector);

  pc_outp(uart_port(UART_LCR), LCR_DLAB);
  UINT32 divisor = UART_CLOCK_HZ / (16UL * (UINT32)baud_rate);
  pc_outp(uart_port(UART_IER), (UBYTE)(divisor >> 8));
  pc_outp(uart_port(UART_DATA), (UBYTE)divisor);

  line_control_register = compose_line_control(data_length, stop_bits, parity);
  pc_outp(uart_port(UART_LCR), line_control_register);

  pc_outp(uart_port(UART_IER), IER_RX_AND_MODEM);
  pc_set_vector((uint8_t)com_vector, PC_ISR_ADDRESS(serial_handler));
  pc_outp(uart_port(UART_MCR), MCR_DTR_RTS_OUT2);

  UBYTE mask = pc_inp(PIC_MASK);
  set_pic_bit = 0;
  if (mask & pic_bit_to_use) {
    pc_outp(PIC_MASK, (UBYTE)(mask & ~pic_bit_to_use));
    set_pic_bit = 1;
  }

  (void)pc_inp(uart_port(UART_DATA));
  (void)pc_inp(uart_port(UART_DATA));
  (void)pc_inp(uart_port(UART_LSR));
  (void)pc_inp(uart_port(UART_MSR));
  (void)pc_inp(uart_port(UART_IIR));
  (void)pc_inp(uart_port(UART_IIR));

  pc_outp(PIC_COMMAND, (UBYTE)pic_ack_value);
}

void restore_serial(void) {
  if (uart_base <= 0) {
    return;
  }
  pc_outp(uart_port(UART_IER), 0);
  pc_outp(uart_port(UART_MCR), 0);

  (void)pc_inp(uart_port(UART_DATA));
  (void)pc_inp(uart_port(UART_DATA));
  (void)pc_inp(uart_port(UART_IIR));
  (void)pc_inp(uart_port(UART_IIR));

  UBYTE mask = pc_inp(PIC_MASK);
  if (set_pic_bit == 1) {
    pc_outp(PIC_MASK, (UBYTE)(mask | pic_bit_to_use));
  }

  pc_set_vector((uint8_t)com_vector, old_vector);
}

/* Before the set-up the rings have no storage and there is no port: the byte-level calls
 * refuse. Each call puts the interrupt flag back as it found it, so that a call made inside a
 * critical section stays inside it. */
static UBYTE serial_set_up(void) {
  return uart_base > 0;
}

UBYTE putchar_serial(UBYTE out_value) {
  ++tx_insert_count;
  if (!serial_set_up()) {
    return 0;
  }
  UBYTE* next = next_out_position(serial_out_head_ptr);
  if (next == serial_out_tail_ptr) {
    return 0;
  }
  uint16_t flags = pc_get_flags();
  pc_disable();
  *serial_out_head_ptr = out_value;
  serial_tx_buff_char_cnt = serial_tx_buff_char_cnt + 1;
  serial_out_head_ptr = next;
  serial_tx_last_start_seen = 0;
  pc_outp(uart_port(UART_IER), (UBYTE)(pc_inp(uart_port(UART_IER)) | IER_ETBEI));
  pc_set_flags(flags);
  return 1;
}

INT16 getchar_serial(void) {
  if (!serial_set_up() || serial_in_tail_ptr == serial_in_head_ptr) {
    return -1;
  }
  uint16_t flags = pc_get_flags();
  pc_disable();
  UBYTE byte = *serial_in_tail_ptr;
  UBYTE errors = serial_incoming_errors[serial_in_tail_ptr - serial_incoming_buffer];
  serial_in_tail_ptr = next_in_position(serial_in_tail_ptr);
  serial_rx_buff_char_cnt = serial_rx_buff_char_cnt - 1;
  serial_rx_taken_count = (UINT16)(serial_rx_taken_count + 1);
  pc_set_flags(flags);
  return errors ? SERIAL_RX_LOST : byte;
}

INT16 serial_rx_char_cnt(void) {
  return serial_rx_buff_char_cnt;
}

INT16 serial_tx_char_cnt(void) {
  return serial_tx_buff_char_cnt;
}

UINT16 get_desired_char_serial(INT16 char_count) {
  if (char_count < 0 || char_count >= serial_rx_buff_char_cnt) {
    return 0xFFFF;
  }
  ptrdiff_t index = (serial_in_tail_ptr - serial_incoming_buffer) + char_count;
  if (index >= SERIAL_BUFF_SIZE) {
    index -= SERIAL_BUFF_SIZE;
  }
  return serial_incoming_buffer[index];
}

/* One place of the ring always stays free. */
INT16 serial_tx_buff_free_space(void) {
  if (!serial_set_up()) {
    return 0;
  }
  return (INT16)(SERIAL_BUFF_SIZE - 1 - serial_tx_buff_char_cnt);
}

/* 1 once the ring is empty and TEMT shows: the last byte's last bit is on the wire. */
UBYTE serial_tx_all_sent(void) {
  if (!serial_set_up()) {
    return 1;
  }
  if (serial_tx_buff_char_cnt != 0) {
    return 0;
  }
  uint16_t flags = pc_get_flags();
  pc_disable();
  UBYTE lsr = read_line_status();
  pc_set_flags(flags);
  return (lsr & LSR_TEMT) != 0;
}

/* Before the set-up nothing was queued, so nothing waits to leave, as serial_tx_all_sent
 * says too. */
INT16 serial_rx_before_last_start(UBYTE* started) {
  *started = 1;
  if (!serial_set_up()) {
    return 0;
  }
  *started = 0;
  uint16_t flags = pc_get_flags();
  pc_disable();
  INT16 before = serial_rx_buff_char_cnt;
  if (serial_tx_last_start_seen) {
    *started = 1;
    INT16 ahead = (INT16)(UINT16)(serial_rx_stored_at_last_start - serial_rx_taken_count);
    before = ahead > 0 ? ahead : 0;
  }
  pc_set_flags(flags);
  return before;
}

/* The interrupt routine is shut out while a ring is reset: between the stores it would see a
 * head, tail and count that disagree and leave the ring with a count that is wrong for good.
 * The interrupt flag is put back as found, so a flush inside a critical section stays in it. */
void flush_tx_serial_buffer(void) {
  uint16_t flags = pc_get_flags();
  pc_disable();
  serial_out_head_ptr = serial_outgoing_buffer;
  serial_out_tail_ptr = serial_outgoing_buffer;
  serial_tx_buff_char_cnt = 0;
  serial_tx_last_start_seen = 0;
  pc_set_flags(flags);
}

void flush_rx_serial_buffer(void) {
  uint16_t flags = pc_get_flags();
  pc_disable();
  serial_in_tail_ptr = serial_incoming_buffer;
  serial_in_head_ptr = serial_incoming_buffer;
  serial_rx_buff_char_cnt = 0;
  serial_rx_taken_count = serial_rx_stored_count;
  pc_set_flags(flags);
}

INT16 puts_serial(const char* output_string) {
  INT16 refused = 0;
  while (*output_string != '\0') {
    if (!putchar_serial((UBYTE)*output_string)) {
      ++refused;
    }
    ++output_string;
  }
  return refused;
}

/* Before any set-up there is no port to write: uart_base is still 0. */
void assert_break_signal(void) {
  if (uart_base <= 0) {
    return;
  }
  line_control_register |= LCR_BREAK;
  pc_outp(uart_port(UART_LCR), line_control_register);
}

void remove_break_signal(void) {
  if (uart_base <= 0) {
    return;
  }
  line_control_register &= (UBYTE)~LCR_BREAK;
  pc_outp(uart_port(UART_LCR), line_control_register);
}
