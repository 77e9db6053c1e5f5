import { render } from "preact";
import { OverlayApp } from "./app/OverlayApp";
import "./styles/app.css";

const root = document.getElementById("root");
if (root) render(<OverlayApp />, root);
