// Tool page, loaded on first use. Its screen is built in the tool's own module.
export default function RandomPicker() {
  return null;
}
