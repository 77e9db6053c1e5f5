import { render } from "preact";
import { useState } from "preact/hooks";
import "./style.css";

function Counter() {
  const [n, setN] = useState(0);
  return <button onClick={() => setN(n + 1)}>Clicked {n} times</button>;
}

render(<Counter />, document.getElementById("root")!);
