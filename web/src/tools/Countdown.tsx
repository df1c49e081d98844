// Tool page, loaded on first use. Its screen is built in the tool's own module.
import './Countdown.css';

export default function Countdown() {
  return null;
}
