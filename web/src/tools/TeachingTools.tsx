// Tool page, loaded on first use. Its screen is built in the tool's own module.
import './TeachingTools.css';

export default function TeachingTools() {
  return null;
}
