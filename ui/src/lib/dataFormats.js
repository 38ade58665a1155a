// Register value formats: the back end's format name, its label and how
// many consecutive registers one value takes.
export const dataFormatOptions = [
  { value: 'UInt16', label: 'Unsigned 16-bit', registers: 1 },
  { value: 'Int16', label: 'Signed 16-bit', registers: 1 },
  { value: 'UInt32', label: 'Unsigned 32-bit', registers: 2 },
  { value: 'Int32', label: 'Signed 32-bit', registers: 2 },
  { value: 'Float32', label: '32-bit Float', registers: 2 },
  { value: 'Float64', label: '64-bit Float', registers: 4 },
  { value: 'Hex', label: 'Hexadecimal', registers: 1 },
  { value: 'Binary', label: 'Binary', registers: 1 },
  { value: 'Ascii', label: 'ASCII String', registers: 1 },
];

// Byte and word order the front end always gives a register's format.
export const FORMAT_CONFIG = { byte_order: 'BigEndian', word_order: 'HighFirst' };
