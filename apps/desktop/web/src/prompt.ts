import "./errors";
import "./prompt.css";
import { startPage } from "./brand";

startPage();
